"""Values that keep their kind and precision on the less travelled roads:
Int and Fix of a Double, day counts written to a Date/Time Extended
column, and dates beyond the year 9999 met outside the typed columns.

Every test that writes works on a copy in a temporary folder."""
import datetime
import decimal
import json
import struct

import pytest

import access
from crosscheck import DATA, assert_checks_clean, copy_of, read_rows, run

QUERIES2 = DATA / "jet4-queries2.mdb"
EXTDATE = "ace17-extdate.accdb"


rows = read_rows


# --- Int and Fix keep the kind of their argument in stored queries ------------------------

def test_int_and_fix_of_a_double_in_a_stored_query_stay_doubles_and_of_a_whole_number_whole(tmp_path):
    # Goods: Ratio (Double) 1.5, -1.5, 0.25; Units (Long) 5, -2, 12. The
    # view q2_int_cur (ID, Int(Goods.Cost), Fix(-Goods.Cost)) made to take
    # Int(Ratio) and Fix(Units); through SQL given to execute, Int and Fix
    # are the function table's 64-bit integers.
    data = QUERIES2.read_bytes()
    for old, new in (("Int(Goods.Cost)", "Int(Ratio)     "),
                     ("Fix(-Goods.Cost)", "Fix(Goods.Units)")):
        assert data.count(old.encode("utf-16-le")) == 1
        data = data.replace(old.encode("utf-16-le"), new.encode("utf-16-le"))
    path = tmp_path / "queries2.mdb"
    path.write_bytes(data)
    got = rows(path, "SELECT * FROM q2_int_cur ORDER BY ID")
    assert got == [(1, 1.0, 5), (2, -2.0, -2), (3, 0.0, 12)]
    assert {(i, type(v)) for row in got for i, v in enumerate(row)} == {(0, int), (1, float), (2, int)}
    got = rows(QUERIES2, "SELECT Int(Ratio), Fix(Ratio), Int(Units), Fix(Units) FROM Goods WHERE ID <= 3 ORDER BY ID")
    assert got == [(1, 1, 5, 5), (-2, -1, -2, -2), (0, 0, 12, 12)]
    assert {type(v) for row in got for v in row} == {int}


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


# --- A date past 9999 is refused with the module's error, naming it ------------------------

# (SQL over jet4-queries.mdb, error class, words of the message).
BEYOND_9999 = [
    # A number in a date column: the record holds it, Python's dates do not.
    ("SELECT Made FROM Goods WHERE ID = 1 UNION ALL SELECT 2958466.5", access.DataError,
     "column Made: 10000-01-01 12:00:00 is outside the years 1 to 9999"),
    ("SELECT NextDay FROM q_date_plus WHERE ID = 1 UNION ALL SELECT 3000000", access.DataError,
     "column NextDay: 10113-09-19 00:00:00 is outside the years 1 to 9999"),
    # Date text the column cannot hold was read as 1899-12-30.
    ("SELECT Made FROM Goods WHERE ID = 1 UNION ALL SELECT '10000-01-01 00:00:00'", access.OperationalError,
     'The Made field holds "10000-01-01 00:00:00", which is not a date it can hold'),
    ("SELECT DateAdd('yyyy', 9000, Made) FROM Goods", access.OperationalError,
     "10999-3-1 is not a valid date"),
]


@pytest.mark.parametrize("sql, error, words", BEYOND_9999)
def test_a_date_past_9999_from_sql_raises_the_module_error_naming_it(sql, error, words):
    connection = access.connect(Database=str(DATA / "jet4-queries.mdb"), ReadOnly=True)
    try:
        cursor = connection.cursor()
        with pytest.raises(error) as raised:
            cursor.execute(sql)
            cursor.fetchall()
        assert words in str(raised.value)
        cursor.execute("SELECT Made FROM Goods WHERE ID = 1")
        assert cursor.fetchall() == [(datetime.datetime(1999, 3, 1),)]
    finally:
        connection.close()


def test_a_stored_date_past_9999_in_a_damaged_file_is_refused_naming_it(tmp_path):
    path = copy_of(tmp_path, "jet4-queries.mdb")
    written = datetime.datetime(1987, 6, 5, 4, 3, 2)
    connection = access.connect(Database=str(path))
    try:
        connection.cursor().execute("UPDATE Goods SET Made = ? WHERE ID = 1", (written,))
        connection.commit()
    finally:
        connection.close()
    # The row's Date/Time double becomes 10000-01-01 06:00, as a damaged or
    # hand-made file may hold it.
    data = bytearray(path.read_bytes())
    stored = struct.pack("<d", (written - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1))
    assert data.count(stored) == 1
    at = data.index(stored)
    data[at:at + 8] = struct.pack("<d", 2958466.25)
    path.write_bytes(bytes(data))
    for sql in ("SELECT Made FROM Goods WHERE ID = 1", "SELECT * FROM Goods"):
        with pytest.raises(access.OperationalError, match='The Made field holds "10000-01-01 06:00:00"'):
            rows(path, sql)
    assert rows(path, "SELECT CAST(Made AS TEXT) FROM Goods WHERE ID = 1") == [("10000-01-01 06:00:00",)]
