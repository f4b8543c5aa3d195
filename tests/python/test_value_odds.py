"""Values that keep their kind and precision on the less travelled roads:
Int and Fix of a Double, day counts written to a Date/Time Extended
column, and dates beyond the year 9999 met outside the typed columns.

Every test that writes works on a copy in a temporary folder."""
import datetime
import decimal
import json
import shutil

import pytest

import access
from crosscheck import DATA, assert_checks_clean, run

QUERIES2 = DATA / "jet4-queries2.mdb"
EXTDATE = "ace17-extdate.accdb"


def copy_of(tmp_path, name):
    target = tmp_path / name
    shutil.copyfile(DATA / name, target)
    target.chmod(0o644)
    return target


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


# --- Date/Time Extended keeps what it is given, to 100 ns ---------------------------------

# (value written, the column's stored text, the datetime read back: microseconds).
EXTENDED_WRITES = [
    # 0.12345678899873747 of a day (the double nearest 45000.123456789) is
    # 10666.66656949... seconds.
    (45000.123456789, "2023-03-15 02:57:46.6665695", datetime.datetime(2023, 3, 15, 2, 57, 46, 666569)),
    (-1.25, "1899-12-29 06:00:00.0000000", datetime.datetime(1899, 12, 29, 6, 0)),
    (45000, "2023-03-15 00:00:00.0000000", datetime.datetime(2023, 3, 15)),
    # A time that rounds to 24:00 is the next day's midnight.
    (1.9999999999999998, "1900-01-01 00:00:00.0000000", datetime.datetime(1900, 1, 1)),
    (-693593.5, "0001-01-01 12:00:00.0000000", datetime.datetime(1, 1, 1, 12)),
    ("2023-03-14 15:09:26.5358979", "2023-03-14 15:09:26.5358979", datetime.datetime(2023, 3, 14, 15, 9, 26, 535897)),
    (datetime.datetime(2023, 3, 14, 15, 9, 26, 535897), "2023-03-14 15:09:26.5358970",
     datetime.datetime(2023, 3, 14, 15, 9, 26, 535897)),
]


def test_a_date_time_extended_column_keeps_what_it_is_given(tmp_path):
    path = copy_of(tmp_path, EXTDATE)
    connection = access.connect(Database=str(path))
    try:
        cursor = connection.cursor()
        for i, (value, _, _) in enumerate(EXTENDED_WRITES, start=1):
            cursor.execute("UPDATE Table1 SET DateExt = ? WHERE ID = ?", (value, i))
        connection.commit()
    finally:
        connection.close()
    read = dict(rows(path, "SELECT ID, DateExt FROM Table1"))
    dumped = {r[0]: r[2] for r in map(json.loads, run(path, "Table1").stdout.decode().splitlines()[1:])}
    for i, (value, stored, back) in enumerate(EXTENDED_WRITES, start=1):
        assert (value, dumped[i], read[i]) == (value, stored, back)
    assert_checks_clean(path)


@pytest.mark.parametrize("days", [-693594, 2958466, float("inf")])
def test_a_day_count_outside_the_years_1_to_9999_does_not_fit_date_time_extended(tmp_path, days):
    path = copy_of(tmp_path, EXTDATE)
    connection = access.connect(Database=str(path))
    try:
        with pytest.raises(access.OperationalError, match='does not fit the type of the column "DateExt"'):
            connection.cursor().execute("UPDATE Table1 SET DateExt = ? WHERE ID = 1", (days,))
    finally:
        connection.close()
