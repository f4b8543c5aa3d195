"""A column of one-argument Nz of a stored query read by another stored
query. Access merges the stored SELECT into the one that reads it, so the
column is there the Variant it is inside an expression of that query (a
Single stays a Single, a date compares as a date, a Currency stays a
Currency), and Text again where the reading query makes a column of it; a
DISTINCT query is read as its view, whose Nz columns are Text.

On copies of jet4-queries8.mdb: q8_base selects Bakes.ID, Nz(Rise) AS NR,
Nz(Baked) AS NB; q8_over_base selects q8_base.ID, (NR * 2) & "" AS T
where NB > #6/1/2021#. Bakes (IDs 1-8): Rise Single 50331648, 2.5, 1234.5,
0.3, -1.25, 7, 12345678, -0.1; Baked 11/3/2021, 7/4/2019 6:30 AM,
6/1/2021, 1/15/2022 7:45 AM, 12/25/2020, 10/10/2018, 6/1/2021 9:15 AM,
3/17/2023; Takings Currency 98765432109876.5432, 1.225, -1.225, 1.015,
2.305, ...; Item 'Bagel', 'Brioche', 'Crumpet', ..."""
import datetime
import struct
from decimal import Decimal

import pytest

import access
from crosscheck import DATA
from test_stored_query_rules import connect_with, run


def single(x):
    """x as a Single holds it, as a float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def answers_exactly(c, query, names, expected):
    """The view answers exactly these rows (in any order; floats equal to
    the last bit), each value of the expected Python type, as a view and
    through a query over it."""
    for sql in ('SELECT * FROM "%s"' % query, 'SELECT * FROM (SELECT * FROM "%s")' % query):
        got_names, got = run(c, sql)
        assert got_names == names, sql
        typed = lambda rows: sorted((tuple((type(v).__name__, v) for v in r) for r in rows), key=repr)
        assert typed(got) == typed(expected), sql


def test_q8_over_base_answers_as_access():
    c = access.connect(Database=str(DATA / "jet4-queries8.mdb"), ReadOnly=True)
    try:
        answers_exactly(c, "q8_over_base", ["ID", "T"],
                        [(1, "1.006633E+08"), (4, "0.6"), (7, "2.469136E+07"), (8, "-0.2")])
        # The columns of q8_base itself stay Text, each value its text.
        answers_exactly(c, "q8_base", ["ID", "NR", "NB"], [
            (1, "5.033165E+07", "11/3/2021"), (2, "2.5", "7/4/2019 6:30:00 AM"), (3, "1234.5", "6/1/2021"),
            (4, "0.3", "1/15/2022 7:45:00 AM"), (5, "-1.25", "12/25/2020"), (6, "7", "10/10/2018"),
            (7, "1.234568E+07", "6/1/2021 9:15:00 AM"), (8, "-0.1", "3/17/2023")])
    finally:
        c.close()


NR, NB = "Nz(Bakes.Rise)", "Nz(Bakes.Baked)"
T, WHERE = '(q8_base.NR * 2) & ""', "q8_base.NB > #6/1/2021#"
ROWS_1478 = "q8_base.ID In (1,4,7,8)"
dt = datetime.datetime


# The texts put in place of q8_base's NR and NB and q8_over_base's T and
# WHERE (None: as stored), with q8_over_base's rows.
@pytest.mark.parametrize("nr, nb, t, where, expected", [
    # A date: plus a number a date; compared with a date as a date.
    (None, None, "q8_base.NB + 1", None,
     [(1, dt(2021, 11, 4)), (4, dt(2022, 1, 16, 7, 45)), (7, dt(2021, 6, 2, 9, 15)), (8, dt(2023, 3, 18))]),
    # A Currency times a whole number is a Currency, a Decimal.
    ("Nz(Takings)", None, "q8_base.NR * 2", "q8_base.ID In (2,3,4,5)",
     [(2, Decimal("2.45")), (3, Decimal("-2.45")), (4, Decimal("2.03")), (5, Decimal("4.61"))]),
    # A Double keeps every bit (its 15-digit text does not).
    ("Nz(CDbl(Rise))", None, "q8_base.NR * 2", None,
     [(1, 100663296.0), (4, 2 * single(0.3)), (7, 24691356.0), (8, 2 * single(-0.1))]),
    # A number below any string, as one-argument Nz in the query itself:
    # every row; its text compared as text would leave out 1 and 6.
    (None, None, None, 'q8_base.NR < "5"',
     [(1, "1.006633E+08"), (2, "5"), (3, "2469"), (4, "0.6"), (5, "-2.5"), (6, "14"), (7, "2.469136E+07"),
      (8, "-0.2")]),
    # The column as it stands is a column of Nz: Text again.
    (None, None, "q8_base.NR", ROWS_1478,
     [(1, "5.033165E+07"), (4, "0.3"), (7, "1.234568E+07"), (8, "-0.1")]),
    # Nz of a Text is a Text: compared as text, in Access's order.
    ("Nz(Bakes.Item)", None, "q8_base.NR", 'q8_base.NR < "c"', [(1, "Bagel"), (2, "Brioche")]),
    # Beside an Nz column, a computed date of q8_base reaches the caller
    # as a date through the query reading it.
    (None, "Bakes.Baked + 1", "q8_base.NB", None,
     [(1, dt(2021, 11, 4)), (3, dt(2021, 6, 2)), (4, dt(2022, 1, 16, 7, 45)), (7, dt(2021, 6, 2, 9, 15)),
      (8, dt(2023, 3, 18))]),
], ids=["date", "currency", "double", "below-strings", "column-text", "text", "typed-beside"])
def test_an_nz_column_read_by_another_query_keeps_its_type(tmp_path, nr, nb, t, where, expected):
    replacements = [(old, new) for old, new in [(NR, nr), (NB, nb), (T, t), (WHERE, where)] if new]
    c = connect_with(tmp_path, replacements, "jet4-queries8.mdb")
    try:
        answers_exactly(c, "q8_over_base", ["ID", "T"], expected)
    finally:
        c.close()


def with_flags(tmp_path, query_id, flags):
    """A copy of jet4-queries8.mdb whose stored query of this id has other
    flags in its flag row (attribute 3: 2 is DISTINCT)."""
    data = bytearray((DATA / "jet4-queries8.mdb").read_bytes())
    # The row: ObjectId (4 bytes), Attribute (1 byte), Flag (2 bytes).
    row = struct.pack("<iB", query_id, 3)
    assert data.count(row) == 1
    at = data.find(row) + len(row)
    data[at:at + 2] = struct.pack("<h", flags)
    target = tmp_path / "queries.mdb"
    target.write_bytes(bytes(data))
    return target


def test_a_distinct_query_is_read_as_its_view(tmp_path):
    c = access.connect(Database=str(DATA / "jet4-queries8.mdb"), ReadOnly=True)
    try:
        query_id = run(c, "SELECT Id FROM MSysObjects WHERE Name = 'q8_base'")[1][0][0]
    finally:
        c.close()
    c = access.connect(Database=str(with_flags(tmp_path, query_id, 2)), ReadOnly=True)
    try:
        # Its Nz columns are Text there: each Single's 7-digit text read as
        # a number, each date's text compared with the date's.
        answers_exactly(c, "q8_over_base", ["ID", "T"], [(2, "5"), (3, "2469"), (7, "24691360"), (8, "-0.2")])
    finally:
        c.close()
