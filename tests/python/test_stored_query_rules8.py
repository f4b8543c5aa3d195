"""Stored queries answer as Access answers: the queries q8_* of
jet4-queries8.mdb (the table Bakes) on Currency and Decimal values kept
exact (a 64-bit count of ten-thousandths, a decimal), Round halving to even
on the exact value, Int, Fix, Round and Abs keeping their argument's type,
hexadecimal and octal texts read as OLE reads numbers, and Overflow named.
The answers are Access's (VBA's rules, US locale)."""
from decimal import Decimal

import pytest

import access
from crosscheck import DATA
from test_stored_query_rules import connect_with
from test_stored_query_rules7 import OVERFLOW, TYPE_MISMATCH, answers, refused, run

N, S = access.NUMBER, access.STRING
D = Decimal


@pytest.fixture(scope="module")
def db8():
    c = access.connect(Database=str(DATA / "jet4-queries8.mdb"), ReadOnly=True)
    yield c
    c.close()


def selected(c, sql, value):
    """A SELECT of one value of a view's function called for the query
    "q" gives the value (of its Python type), or fails with the message
    (a str) naming the query."""
    if isinstance(value, str):
        with pytest.raises(access.Error) as raised:
            run(c, sql)
        assert str(raised.value).endswith('Stored query "q": %s' % value), sql
    else:
        got = run(c, sql)[1][0][0]
        assert got == value and type(got) is type(value), sql


def q8_with(tmp_path, replacements):
    """A copy of jet4-queries8.mdb whose queries hold other texts: [(a
    stored text, the text put there)]."""
    return connect_with(tmp_path, replacements, "jet4-queries8.mdb")


# Every q8_* query with an answer of its own in shared/data/README.md
# (q8_base and q8_over_base aside).
Q8 = [
    ("q8_cur_exact", ["ID", "M", "P", "W", "C"],
     [(1, D("98765432109876.5432"), D("98765432109876.5432"), D("197530864219753.0864"),
       D("45678901234567.8912"))], [N, N, N, N, N]),
    ("q8_round_cur", ["ID", "R"], [(2, D("1.22")), (3, D("-1.22")), (4, D("1.02")), (5, D("2.30"))], [N, N]),
    ("q8_decimal", ["ID", "I", "F", "R", "A", "N"],
     [(1, D("2"), D("2"), D("2"), D("2.5"), D("5")), (2, D("-8"), D("-7"), D("-8"), D("7.5"), D("-15")),
      (3, D("12345678901234"), D("12345678901234"), D("12345678901235"), D("12345678901234.5678"),
       D("24691357802469.1356")),
      (4, D("-4"), D("-3"), D("-3"), D("3.25"), D("-6.5")), (5, D("0"), D("0"), D("0"), D("0.5"), D("1"))],
     [N] * 6),
    ("q8_abs_cur", ["ID", "A"], [(1, D("98765432109876.5432")), (3, D("1.225")), (6, D("91234567890123.45"))],
     [N, N]),
    ("q8_hex_text", ["ID", "D", "L", "M"], [(2, 31.0, 31, 62.0), (3, 15.0, 15, 30.0), (7, 65536.0, 65536, 131072.0)],
     [N, N, N, N]),
    ("q8_sum_cur_big", ["S"], OVERFLOW, None),
    ("q8_cdbl_huge", ["ID", "D"], OVERFLOW, None),
    ("q8_ccur_max", ["ID", "C"], [(6, D("922337203685477.5807"))], [N, N]),
]


@pytest.mark.parametrize("query, names, expected, types", Q8, ids=[q[0] for q in Q8])
def test_q8_queries_answer_as_access(db8, query, names, expected, types):
    answers(db8, query, names, expected, types)


def test_every_q8_query_is_in_the_table(db8):
    got = {r[0] for r in run(db8, "SELECT name FROM sqlite_master WHERE type = 'view' AND name LIKE 'q8_%'")[1]}
    assert got == {q[0] for q in Q8} | {"q8_base", "q8_over_base"}


# One expression of Bakes (Takings Currency 98765432109876.5432, 1.225,
# -1.225, 1.015, 2.305, -91234567890123.45, 500000000000000 twice; Flour
# Decimal 2.5, -7.5, 12345678901234.5678, -3.25, 0.5, 100, Null, 0.0001;
# Code '922337203685477.5807' in row 6) in q8_round_cur's place of R, for
# one row: Currency with a whole number or Currency is Currency, with a
# Decimal a Decimal, exact at every magnitude, to Currency's range ends
# (922337203685477.5807, -922337203685477.5808) and Overflow past them; Int,
# Fix, Round (halves to even on the exact value) and Abs keep the type.
@pytest.mark.parametrize("item, row, value", [
    # Currency arithmetic.
    ("Takings * 2", 6, D("-182469135780246.90")),
    ("Takings * 3", 1, D("296296296329629.6296")),
    ("Takings + 1", 1, D("98765432109877.5432")),
    ("Takings - 1", 6, D("-91234567890124.45")),
    ("Takings * 2", 7, OVERFLOW),
    ("Takings * -3", 3, D("3.675")),
    ("Takings - Takings", 1, D("0")),
    ("-Takings", 1, D("-98765432109876.5432")),
    ("Takings + Takings", 6, D("-182469135780246.90")),
    ("Takings * Takings", 4, D("1.0302")),
    ("CCur(Code) - 1", 6, D("922337203685476.5807")),
    ("CCur(Code) + 1", 6, OVERFLOW),
    ("-CCur(Code)-CCur(1E-4)", 6, D("-922337203685477.5808")),
    ("-CCur(Code)-CCur(2E-4)", 6, OVERFLOW),
    # Round of Currency and of Decimal.
    ("Round(Takings, 1)", 6, D("-91234567890123.4")),
    ("Round(Takings)", 1, D("98765432109877")),
    ("Round(Takings, 3)", 3, D("-1.225")),
    ("Round(-Takings, 2)", 4, D("-1.02")),
    ("Round(Takings, 2)", 7, D("500000000000000")),
    ("Round(CCur(Code), 4)", 6, D("922337203685477.5807")),
    ("Round(CCur(Code), 2)", 6, D("922337203685477.58")),
    ("Round(CCur(Code), 3)", 6, OVERFLOW),
    ("Round(Flour, 1)", 4, D("-3.2")),
    ("Round(Flour, 3)", 3, D("12345678901234.568")),
    ("Round(Flour)", 2, D("-8")),
    ("Round(Flour)", 8, D("0")),
    # Decimal results.
    ("Int(Flour)", 8, D("0")),
    ("Int(-Flour)", 8, D("-1")),
    ("Fix(-Flour)", 2, D("7")),
    ("Int(Flour)", 7, None),
    ("-Flour", 3, D("-12345678901234.5678")),
    ("Flour - Flour", 3, D("0")),
    ("Flour * 0.5", 3, D("6172839450617.2839")),
    ("Flour + Takings", 1, D("98765432109879.0432")),
    # Abs keeps the type.
    ("Abs(Takings)", 2, D("1.225")),
    ("Abs(Takings - Takings)", 1, D("0")),
    ("Abs(-Flour)", 3, D("12345678901234.5678")),
    ("Abs(-CCur(Code))", 6, D("922337203685477.5807")),
    ("Abs(-CCur(Code)-1E-4)", 6, OVERFLOW),
])
def test_currency_and_decimal_stay_exact_and_of_their_type(tmp_path, item, row, value):
    c = q8_with(tmp_path, [("Round(Bakes.Takings, 2)", item), ("Bakes.ID In (2, 3, 4, 5)", "Bakes.ID = %d" % row)])
    try:
        answers(c, "q8_round_cur", ["ID", "R"], value if isinstance(value, str) else [(row, value)], [N, N])
    finally:
        c.close()


# Sum and Avg of Currency and Decimal values are exact and of the type; a
# Currency sum past either end of Currency's range is Overflow.
@pytest.mark.parametrize("aggregate, rows, value", [
    ("Sum(Takings)", "1, 6", D("7530864219753.0932")),
    ("Sum(Takings)", "2, 3", D("0")),
    ("Sum(Takings)", "2, 4", D("2.24")),
    ("Avg(Takings)", "2, 4", D("1.12")),
    ("Sum(-Takings)", "7, 8", OVERFLOW),
    ("Sum(Takings)", "7, 8", OVERFLOW),
    ("Sum(Flour)", "1, 3", D("12345678901237.0678")),
    ("Avg(Flour)", "2, 4", D("-5.375")),
])
def test_currency_and_decimal_sums_are_exact(tmp_path, aggregate, rows, value):
    c = q8_with(tmp_path, [("Sum(Abs(Bakes.Takings))", aggregate), ("Bakes.ID In (7, 8)", "Bakes.ID In (%s)" % rows)])
    try:
        answers(c, "q8_sum_cur_big", ["S"], value if isinstance(value, str) else [(value,)], [N])
    finally:
        c.close()


# Hexadecimal and octal texts where arithmetic and numeric functions take
# a number (Code '&H1F', '&O17', '&H10000' in rows 2, 3, 7): in q8_hex_text's
# place of Code * 2, Doubles.
@pytest.mark.parametrize("item, values", [
    ("Bakes.Code / 2", [15.5, 7.5, 32768.0]),
    ("-Bakes.Code", [-31.0, -15.0, -65536.0]),
    ("Bakes.Code - 1", [30.0, 14.0, 65535.0]),
    ("Int(Code)", [31.0, 15.0, 65536.0]),
])
def test_hexadecimal_and_octal_texts_in_arithmetic(tmp_path, item, values):
    c = q8_with(tmp_path, [("Bakes.Code * 2", item)])
    try:
        answers(c, "q8_hex_text", ["ID", "D", "L", "M"],
                [(i, d, l, m) for (i, d, l), m in zip([(2, 31.0, 31), (3, 15.0, 15), (7, 65536.0, 65536)], values)],
                [N, N, N, N])
    finally:
        c.close()


# The conversions read the prefixes as OLE's number reading does (either
# case, blanks around), and nothing else after them; a text past a
# Double's range is Overflow, never a type mismatch.
@pytest.mark.parametrize("function, text, value", [
    ("JET_CDBL", "&H1F", 31.0), ("JET_CDBL", "&h1f", 31.0), ("JET_CLNG", "&O17", 15), ("JET_CINT", " &H10 ", 16),
    ("JET_CLNG", "&o777", 511), ("JET_CLNG", "&H10000", 65536),
    ("JET_CDBL", "&H", TYPE_MISMATCH), ("JET_CDBL", "&HG", TYPE_MISMATCH), ("JET_CDBL", "&O8", TYPE_MISMATCH),
    ("JET_CDBL", "&H1F x", TYPE_MISMATCH), ("JET_CDBL", "-&H1F", TYPE_MISMATCH), ("JET_CDBL", "&X10", TYPE_MISMATCH),
    ("JET_CDBL", "&H100000000", OVERFLOW),
    ("JET_CDBL", "1E+400", OVERFLOW), ("JET_CDBL", "-1E400", OVERFLOW), ("JET_CLNG", "1E400", OVERFLOW),
    ("JET_CDBL", "1E-400", 0.0),
])
def test_conversions_read_hexadecimal_and_octal_text(db8, function, text, value):
    selected(db8, "SELECT %s('%s', 'q')" % (function, text), value)


# CCur reads a text's digits exactly, halving to even at the fifth place,
# to Currency's range ends and no further.
@pytest.mark.parametrize("text, value", [
    ("922337203685477.5807", D("922337203685477.5807")), ("-922337203685477.5808", D("-922337203685477.5808")),
    ("922337203685477.58075", OVERFLOW), ("-922337203685477.5809", OVERFLOW),
    ("45678901234567.89125", D("45678901234567.8912")), ("(45678901234567.89135)", D("-45678901234567.8914")),
    ("$1,234.56785", D("1234.5678")), ("0", D("0")),
])
def test_ccur_of_text_is_exact(db8, text, value):
    selected(db8, "SELECT value FROM JET_MONEY(JET_CCUR('%s', 'q'))" % text, value)


# A comparison is no conversion: a number met by a prefixed text is still
# Access's mismatch in criteria, and q5_hex_text's "0x1A" stays one.
def test_a_prefixed_text_in_criteria_is_still_a_mismatch(tmp_path):
    c = q8_with(tmp_path, [("Bakes.ID = 6", "ID = Code")])
    try:
        refused(c, "q8_ccur_max", "Data type mismatch in criteria expression")
    finally:
        c.close()
