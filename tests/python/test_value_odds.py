"""Values that keep their kind and precision on the less travelled roads:
Int and Fix of a Double, day counts written to a Date/Time Extended
column, and dates beyond the year 9999 met outside the typed columns.

Every test that writes works on a copy in a temporary folder."""
import decimal

import pytest

import access
from crosscheck import DATA

QUERIES2 = DATA / "jet4-queries2.mdb"


def rows(path, sql, params=()):
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(sql, params)
        return cursor.fetchall()
    finally:
        connection.close()


# --- Int and Fix keep the kind of their argument ------------------------------------------

def test_int_and_fix_of_a_double_stay_doubles_and_of_a_whole_number_whole():
    # Goods: Ratio (Double) 1.5, -1.5, 0.25; Units (Long) 5, -2, 12.
    got = rows(QUERIES2, "SELECT Int(Ratio), Fix(Ratio), Int(Units), Fix(Units), Fix(-0.5) "
                         "FROM Goods WHERE ID <= 3 ORDER BY ID")
    assert got == [(1.0, 1.0, 5, 5, 0.0), (-2.0, -1.0, -2, -2, 0.0), (0.0, 0.0, 12, 12, 0.0)]
    kinds = {(i, type(v)) for row in got for i, v in enumerate(row)}
    assert kinds == {(0, float), (1, float), (2, int), (3, int), (4, float)}
    # Beyond 64 bits a Double is still a whole Double, not an error.
    assert rows(QUERIES2, "SELECT Int(1e300), Fix(-1e19)") == [(1e300, -1e19)]


def test_int_and_fix_of_currency_in_a_stored_query_stay_currency():
    D = decimal.Decimal
    assert rows(QUERIES2, "SELECT * FROM q2_int_cur ORDER BY ID") == [
        (1, D("2"), D("-2")), (2, D("1"), D("-1")), (3, D("0"), D("0"))]
