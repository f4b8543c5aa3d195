"""Stored queries answer as Access answers: the queries q7_* of
jet4-queries7.mdb (the table Berths) on one-argument Nz (a Text column, a
Variant inside expressions), a Single beyond a Single's range, text read
as CDbl reads it wherever it becomes a number, Int, Fix and Round keeping
their argument's type, Overflow of StDev, Var and "^", Int of a choice of
dates and numbers, and the Integer kind kept through a sign and Nz. The
answers are Access's (VBA's rules, US locale)."""
import datetime
from decimal import Decimal

import pytest

import access
from crosscheck import DATA
from test_stored_query_rules import connect_with, q5_answers, run

N, S, T = access.NUMBER, access.STRING, access.DATETIME
TYPE_MISMATCH, OVERFLOW = "Type mismatch", "Overflow"


@pytest.fixture(scope="module")
def db7():
    c = access.connect(Database=str(DATA / "jet4-queries7.mdb"), ReadOnly=True)
    yield c
    c.close()


def q7_with(tmp_path, replacements):
    """A copy of jet4-queries7.mdb whose queries hold other texts: [(a
    stored text, the text put there)]."""
    return connect_with(tmp_path, replacements, "jet4-queries7.mdb")


def refused(c, query, message):
    """The view, and queries over it, fail with the message naming the
    query."""
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT * FROM (SELECT * FROM "%s")' % query):
        with pytest.raises(access.Error) as raised:
            run(c, sql)
        assert 'Stored query "%s": %s' % (query, message) in str(raised.value), sql


def answers(c, query, names, expected, types):
    """The view answers as expected (rows, Python types, description); an
    error's message (a str) names the query."""
    if isinstance(expected, str):
        refused(c, query, expected)
    else:
        q5_answers(c, query, names, expected, types)


def ids(values):
    return [(i,) for i in values]


# Every q7_* query, with the answer shared/data/README.md gives.
Q7 = [
    ("q7_nz_column", ["ID", "M"], [(2, ""), (6, ""), (5, "10"), (3, "100"), (1, "25"), (7, "250"), (8, "3"),
                                   (4, "9")], [N, S]),
    ("q7_nz_eq_empty", ["ID"], ids([3, 7]), [N]),
    ("q7_nz_date", ["ID", "N"], [(2, datetime.datetime(2006, 6, 2, 14, 30)), (5, datetime.datetime(2010, 2, 3)),
                                 (6, datetime.datetime(2005, 1, 2, 12, 0)), (8, datetime.datetime(2009, 7, 21, 8, 0))],
     [N, T]),
    ("q7_single_overflow", ["ID", "P", "T"], [(1, 0.699999988079071, "0.7"),
                                              (2, 6.0000000109955115e+38, "6.00000001099551E+38"),
                                              (4, 4938.26806640625, "4938.268")], [N, N, S]),
    ("q7_cdbl_text", ["ID", "D", "C", "L"], [(1, -4.0, Decimal("-4"), -4), (2, -3.5, Decimal("-3.5"), -4),
                                             (3, 1234.5, Decimal("1234.5"), 1234), (4, 7.0, Decimal("7"), 7),
                                             (5, 15.0, Decimal("15"), 15), (6, 2.5, Decimal("2.5"), 2),
                                             (7, 3.5, Decimal("3.5"), 4)], [N, N, N, N]),
    ("q7_cdbl_bad", ["ID", "D"], TYPE_MISMATCH, None),
    ("q7_text_arith", ["ID", "M", "N"], [(1, -4.0, 4.0), (2, -3.5, 3.5), (3, 1234.5, -1234.5), (4, 7.0, -7.0),
                                         (5, 15.0, -15.0), (6, 2.5, -2.5), (7, 3.5, -3.5)], [N, N, N]),
    ("q7_int_single", ["ID", "I", "F", "R"], [(1, "0", "0", "0.7"),
                                              (3, "3.355443E+07", "3.355443E+07", "3.355443E+07"),
                                              (4, "1234", "1234", "1234.6"), (5, "0", "0", "0.1"),
                                              (6, "-3", "-2", "-2.5"), (7, "", "", ""), (8, "1", "1", "1.5")],
     [N, S, S, S]),
    ("q7_round_big", ["ID", "R", "R1"], [(1, 1e+20, 1e+20), (4, 2.0, 2.5)], [N, N, N]),
    ("q7_stdev_overflow", ["S"], OVERFLOW, None),
    ("q7_pow_overflow", ["ID", "P"], OVERFLOW, None),
    ("q7_csng_eq", ["ID"], ids([1]), [N]),
    ("q7_int_choice", ["ID", "I"], [(1, 38061.0), (2, 38869.0), (3, -3.0), (4, 7.0), (5, -1.0), (6, 38353.0),
                                    (7, None), (8, 2.0)], [N, N]),
    ("q7_neg_integer_single", ["ID", "T"], [(1, "-0.7"), (3, ""), (4, "-4938.268"), (5, "-0.1"), (6, "7.5"),
                                            (7, ""), (8, "0")], [N, S]),
]


@pytest.mark.parametrize("query, names, expected, types", Q7, ids=[q[0] for q in Q7])
def test_q7_queries_answer_as_access(db7, query, names, expected, types):
    answers(db7, query, names, expected, types)


def test_every_q7_query_is_in_the_table(db7):
    got = {r[0] for r in run(db7, "SELECT name FROM sqlite_master WHERE type = 'view' AND name LIKE 'q7_%'")[1]}
    assert got == {q[0] for q in Q7}


def test_a_one_argument_nz_column_is_text_in_text_order(db7):
    # '' for Null first, then each number's text in text order, as a view
    # and read through another SELECT.
    for sql in ('SELECT * FROM "q7_nz_column"', 'SELECT M FROM "q7_nz_column" ORDER BY M, ID'):
        got = [r[-1] for r in run(db7, sql)[1]]
        assert got == ["", "", "10", "100", "25", "250", "3", "9"], sql


# One-argument Nz compared, and inside expressions: compared with a string
# it is a Variant (a number below any string, never a mismatch); with a
# number it is the number; in arithmetic its value keeps its type, and
# Null is 0 there. Crew: 1, 2, Null, 4, 1, 3, Null, 0; Fee Currency 12.5,
# 1234.5, 99.99, Null, 0, 250, 3.25, 7; Ratio 1.25, -0.75, -2.5, 7.75,
# -0.5, 3.5, Null, 2.5.
@pytest.mark.parametrize("where, expected", [
    ('Nz(Crew) = "0"', []),
    ('Nz(Crew) > ""', []),
    ('Nz(Crew) < "a"', [1, 2, 3, 4, 5, 6, 7, 8]),
    ('"" = Nz(Crew)', [3, 7]),
    ("Nz(Crew) = 0", [8]),
    ("Nz(Crew) * 1 = 0", [3, 7, 8]),
    ("Nz(Fee) * 2 = 25", [1]),
    ("Nz(Ratio) = Ratio", [1, 2, 3, 4, 5, 6, 8]),
    ("Nz(Since)<#1/1/2005#", [1, 4, 7]),
])
def test_nz_compared_and_in_expressions(tmp_path, where, expected):
    c = q7_with(tmp_path, [('Nz(Berths.Crew) = ""', where)])
    try:
        answers(c, "q7_nz_eq_empty", ["ID"], ids(expected), [N])
    finally:
        c.close()


# Nz of a Null date in arithmetic is 0, as Nz of a Null number: in
# q7_nz_date's WHERE, row 3 (1/1/2005) made Null.
def test_nz_of_a_null_date_in_arithmetic_is_zero(tmp_path):
    c = q7_with(tmp_path, [("Nz(Berths.Since) > #1/1/2005#", "Nz(IIf(ID=3,Null,Since))*1=0")])
    try:
        answers(c, "q7_nz_date", ["ID", "N"], [(3, datetime.datetime(2005, 1, 2))], [N, T])
    finally:
        c.close()


# The Integer kind kept through one-argument Nz and a sign: a Single times
# it is a Single (7 digits), never a Double's '0.100000001490116'.
@pytest.mark.parametrize("item, expected", [
    ('(Len * Nz(Crew)) & ""', [(1, "0.7"), (3, "0"), (4, "4938.268"), (5, "0.1"), (6, "-7.5"), (7, ""), (8, "0")]),
    ('(Len * (-Nz(Crew))) & ""', [(1, "-0.7"), (3, "0"), (4, "-4938.268"), (5, "-0.1"), (6, "7.5"), (7, ""),
                                  (8, "0")]),
])
def test_the_integer_kind_is_kept_through_nz_and_a_sign(tmp_path, item, expected):
    c = q7_with(tmp_path, [('(Berths.Len * (-Berths.Crew)) & ""', item)])
    try:
        answers(c, "q7_neg_integer_single", ["ID", "T"], expected, [N, S])
    finally:
        c.close()


# A Single beyond a Single's range is a Double (its text of 15 digits),
# also under Like and Sum; q6_single_round with CSng(1E+38) * Share (Share
# Byte 3, 100, 7, 100, 0, 4): 1E+38 as a Single is 9.99999968E+37.
@pytest.mark.parametrize("source, old, new, query, names, expected", [
    ("q7", "Berths.ID In (1, 2, 4)", '(Len*Crew) Like "6*"', "q7_single_overflow", ["ID", "P", "T"],
     [(2, 6.0000000109955115e+38, "6.00000001099551E+38")]),
    ("q7", "StDev(Berths.Big * 1)", "Sum(Len * Crew)", "q7_stdev_overflow", ["S"], [(6.0000000109955115e+38,)]),
    ("q6", '(Marks.Mark * Marks.Share) & ""', 'CSng(1E+38)*Share&""', "q6_single_round", ["ID", "D", "P"],
     [(1, "-0.9", "3E+38"), (2, "1.677721E+07", "9.99999968028569E+39"), (3, "1234570", "6.99999977619998E+38"),
      (4, "-0.6666666", "9.99999968028569E+39"), (5, "", "0"), (6, "-4.75", "3.99999987211428E+38")]),
])
def test_a_single_beyond_a_singles_range_is_a_double(tmp_path, source, old, new, query, names, expected):
    c = connect_with(tmp_path, [(old, new)], "jet4-queries%s.mdb" % source[1])
    try:
        answers(c, query, names, expected, None)
    finally:
        c.close()


# A text where a number is taken, read as CDbl reads it (Tag: '4-',
# '(3.5)', '$1,234.50', ' 7 ', '1.5E1', '2.5', '3.5' for IDs 1-7): in
# q7_text_arith's first column.
@pytest.mark.parametrize("item, expected", [
    ("Berths.Tag / 2", [-2.0, -1.75, 617.25, 3.5, 7.5, 1.25, 1.75]),
    ("Berths.Tag - 1", [-5.0, -4.5, 1233.5, 6.0, 14.0, 1.5, 2.5]),
    ("Berths.Tag + 1", [-3.0, -2.5, 1235.5, 8.0, 16.0, 3.5, 4.5]),
    ("Abs(Tag)", [4.0, 3.5, 1234.5, 7.0, 15.0, 2.5, 3.5]),
    ("Int(Tag)", [-4.0, -4.0, 1234.0, 7.0, 15.0, 2.0, 3.0]),
    ("Round(Tag, 0)", [-4.0, -4.0, 1234.0, 7.0, 15.0, 2.0, 4.0]),
    ("CInt(Tag)", [-4, -4, 1234, 7, 15, 2, 4]),
    ("CSng(Tag)", [-4.0, -3.5, 1234.5, 7.0, 15.0, 2.5, 3.5]),
    ("Tag ^ 1", [-4.0, -3.5, 1234.5, 7.0, 15.0, 2.5, 3.5]),
])
def test_a_text_becomes_the_number_cdbl_reads_in_it(tmp_path, item, expected):
    c = q7_with(tmp_path, [("Berths.Tag * 1", item)])
    try:
        negated = [4.0, 3.5, -1234.5, -7.0, -15.0, -2.5, -3.5]
        answers(c, "q7_text_arith", ["ID", "M", "N"], [(i + 1, m, n) for i, (m, n) in
                                                      enumerate(zip(expected, negated))], [N, N, N])
    finally:
        c.close()


# A text that is no number is Access's type mismatch naming the query,
# never 0, wherever it becomes a number.
@pytest.mark.parametrize("item", ['(Tag&"x")*1', '-(Tag&"x")', '(Tag&"x")/2', '(Tag&"x")-1', '(Tag&"x")+1',
                                  'Abs(Tag&"x")', 'Int(Tag&"x")', 'CDbl(Tag&"x")', 'CLng(Tag&"x")',
                                  'CInt(Tag&"x")', 'CSng(Tag&"x")', 'CCur(Tag&"x")'])
def test_a_text_that_is_no_number_is_a_type_mismatch_naming_the_query(tmp_path, item):
    c = q7_with(tmp_path, [("Berths.Tag * 1", item)])
    try:
        refused(c, "q7_text_arith", TYPE_MISMATCH)
    finally:
        c.close()


# The conversions on their own: CDbl's reading, CLng and CInt rounding
# half to even, each type's range.
@pytest.mark.parametrize("function, text, value", [
    ("JET_CDBL", "4-", -4.0), ("JET_CDBL", "(3.5)", -3.5), ("JET_CDBL", "$1,234.50", 1234.5),
    ("JET_CDBL", " 7 ", 7.0), ("JET_CDBL", "1.5E1", 15.0), ("JET_CDBL", "-$2", -2.0),
    ("JET_CDBL", "", TYPE_MISMATCH), ("JET_CDBL", "abc", TYPE_MISMATCH), ("JET_CDBL", "1,,000", TYPE_MISMATCH),
    ("JET_CDBL", "0x10", TYPE_MISMATCH), ("JET_CDBL", "&H10", 16.0), ("JET_CDBL", "1E999", OVERFLOW),
    ("JET_CLNG", "2.5", 2), ("JET_CLNG", "3.5", 4), ("JET_CLNG", "-2.5", -2), ("JET_CLNG", "(3.5)", -4),
    ("JET_CLNG", "2147483647.4", 2147483647), ("JET_CLNG", "2147483648", OVERFLOW),
    ("JET_CINT", "32767.4", 32767), ("JET_CINT", "32767.5", OVERFLOW), ("JET_CINT", "-32768", -32768),
    ("JET_CSNG", "0.7", 0.699999988079071), ("JET_CSNG", "1E39", OVERFLOW),
    ("JET_CCUR", "($2.00)", -2.0), ("JET_CCUR", "1.23455", 1.2346), ("JET_CCUR", "1.23445", 1.2344),
    ("JET_CCUR", "1E16", OVERFLOW),
])
def test_conversions_read_text_as_cdbl_and_keep_their_types_range(db7, function, text, value):
    sql = "SELECT %s('%s', 'q')" % (function, text)
    if isinstance(value, str):
        with pytest.raises(access.Error) as raised:
            run(db7, sql)
        assert str(raised.value).endswith('Stored query "q": %s' % value), sql
    else:
        got = run(db7, sql)[1][0][0]
        assert got == pytest.approx(value, rel=1e-15) and type(got) is type(value), sql


# StDev, StDevP, Var and VarP past a Double's range: Overflow naming the
# query, never infinity.
@pytest.mark.parametrize("aggregate", ["StDevP(Berths.Big*1)", "Var(Berths.Big * 1)", "VarP(Berths.Big * 1)"])
def test_variances_beyond_a_doubles_range_are_an_overflow(tmp_path, aggregate):
    c = q7_with(tmp_path, [("StDev(Berths.Big * 1)", aggregate)])
    try:
        refused(c, "q7_stdev_overflow", OVERFLOW)
    finally:
        c.close()


# "\" and Mod read a text as CDbl reads it, and their errors name the query.
@pytest.mark.parametrize("sql, value", [
    ("JET_MOD('7-', 2, 'q')", -1), ("JET_INTDIV('(7.5)', 2, 'q')", -4),
    ("JET_MOD('x', 2, 'q')", TYPE_MISMATCH), ("JET_INTDIV(1e300, 1, 'q')", 'Overflow in operator "\\"'),
])
def test_whole_division_operators_read_text_and_name_the_query(db7, sql, value):
    if isinstance(value, str):
        with pytest.raises(access.Error) as raised:
            run(db7, "SELECT " + sql)
        assert str(raised.value).endswith('Stored query "q": %s' % value), sql
    else:
        assert run(db7, "SELECT " + sql)[1] == [(value,)], sql
