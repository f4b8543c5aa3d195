"""Values that keep their kind and precision on the less travelled roads:
Int and Fix of a Double, day counts written to a Date/Time Extended
column, and dates beyond the year 9999 met outside the typed columns.

Every test that writes works on a copy in a temporary folder."""
import datetime
import decimal
import json
import sqlite3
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


# --- A day count outside the years 1 to 9999 is no date to write ---------------------------

DATE_COLUMNS = [
    ("jet3-northwind.mdb", "Orders", "OrderDate"),
    ("jet4-datetest.mdb", "DateTest", "DateTimeCol"),
    ("ace17-extdate.accdb", "Table1", "DateNormal"),
    ("ace17-extdate.accdb", "Table1", "DateExt"),
]

# Every road a number takes into a column: (SQL, whether executemany, the
# parameters for a day count). The CASE gives every row but the last a
# date that fits, so that rows are already on their way when one is refused.
DAY_COUNT_WRITES = [
    ("INSERT INTO [{t}] ([{c}]) VALUES (?)", False, lambda d: (d,)),
    ("UPDATE [{t}] SET [{c}] = ?", False, lambda d: (d,)),
    ("UPDATE [{t}] SET [{c}] = ? + 0", False, lambda d: (d,)),
    ("UPDATE [{t}] SET [{c}] = CASE WHEN rowid = (SELECT MAX(rowid) FROM [{t}]) THEN ? ELSE 2958465 END", False,
     lambda d: (d,)),
    ("INSERT INTO [{t}] ([{c}]) VALUES (?)", True, lambda d: [(1.5,), (d,)]),
    ("UPDATE [{t}] SET [{c}] = ? WHERE rowid = (SELECT MIN(rowid) FROM [{t}])", True, lambda d: [(1.5,), (d,)]),
]

# 10000-01-01, far beyond, before the year 1, the last day of the year 0.
REFUSED_DAY_COUNTS = [2958466, 3e6, -700000, -693594, -693594.5]

# (day count, read back from Date/Time, from Date/Time Extended; None:
# refused)
EDGE_DAY_COUNTS = [
    (2958465.99999999, datetime.datetime(9999, 12, 31, 23, 59, 59, 999000),
     datetime.datetime(9999, 12, 31, 23, 59, 59, 999155)),
    # A time that rounds up on the last day keeps its last millisecond.
    (2958465.999999999, datetime.datetime(9999, 12, 31, 23, 59, 59, 999000),
     datetime.datetime(9999, 12, 31, 23, 59, 59, 999919)),
    (-657434, datetime.datetime(100, 1, 1), datetime.datetime(100, 1, 1)),
    (-693593.5, datetime.datetime(1, 1, 1, 12), datetime.datetime(1, 1, 1, 12)),
    # Its time rounds into 0001-01-01 to the millisecond, not to 100 ns.
    (-693594.999999995, datetime.datetime(1, 1, 1), None),
]


@pytest.mark.parametrize("name, table, column", DATE_COLUMNS, ids=[f"{n}-{c}" for n, _, c in DATE_COLUMNS])
def test_a_day_count_outside_the_years_1_to_9999_is_refused_on_every_write_and_nothing_is_stored(
        tmp_path, name, table, column):
    path = copy_of(tmp_path, name)
    original = path.read_bytes()
    for autocommit in (True, False):
        connection = access.connect(Database=str(path), autocommit=autocommit)
        try:
            cursor = connection.cursor()
            for sql, many, params in DAY_COUNT_WRITES:
                sql = sql.format(t=table, c=column)
                for days in REFUSED_DAY_COUNTS:
                    shown = str(days).removesuffix(".0")
                    with pytest.raises(access.OperationalError) as raised:
                        (cursor.executemany if many else cursor.execute)(sql, params(days))
                    assert str(raised.value) == f'The value {shown} does not fit the type of the column "{column}"', \
                        (sql, autocommit)
                    connection.rollback()
                    assert path.read_bytes() == original, (sql, days, autocommit)
        finally:
            connection.close()
    assert path.read_bytes() == original
    # The edge days that fit are written, and every row reads.
    extended = column == "DateExt"
    connection = access.connect(Database=str(path))
    try:
        cursor = connection.cursor()
        for days, back, back_extended in EDGE_DAY_COUNTS:
            update = f"UPDATE [{table}] SET [{column}] = ? WHERE rowid = (SELECT MIN(rowid) FROM [{table}])"
            if extended and back_extended is None:
                with pytest.raises(access.OperationalError, match="does not fit the type of the column"):
                    cursor.execute(update, (days,))
                continue
            cursor.execute(update, (days,))
            cursor.execute(f"SELECT [{column}] FROM [{table}] WHERE rowid = (SELECT MIN(rowid) FROM [{table}])")
            assert cursor.fetchall() == [(back_extended if extended else back,)], days
    finally:
        connection.close()
    assert len(rows(path, f"SELECT * FROM [{table}]")) > 1
    assert_checks_clean(path)


# --- A value the first part's column type cannot hold comes back as SQLite holds it -----

HELD = object()  # the value as stdlib sqlite3 gives the same SELECT

# (file, the first part: one row of one declared column, the later part's
# value, its parameters, what comes back for it). A value the column's type
# holds exactly keeps that type; any other is neither converted, cut nor
# refused.
COMPOUND_PARTS = [
    # Long Integer
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "'x'", (), HELD),
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "2.75", (), HELD),
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "9223372036854775807", (), HELD),
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "2147483648", (), HELD),
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "x'00ff'", (), HELD),
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "-7", (), -7),
    ("jet4-queries.mdb", "SELECT ID FROM Goods WHERE ID = 1", "NULL", (), None),
    # Large Number
    ("ace16-bigint.accdb", "SELECT Numeric FROM [Table] WHERE ID = 1", "1.5", (), HELD),
    ("ace16-bigint.accdb", "SELECT Numeric FROM [Table] WHERE ID = 1", "-9223372036854775808", (),
     -9223372036854775808),
    # Text (50)
    ("jet4-queries.mdb", "SELECT Title FROM Goods WHERE ID = 1", "'" + "y" * 60 + "'", (), HELD),
    ("jet4-queries.mdb", "SELECT Title FROM Goods WHERE ID = 1", "?", ("z" * 60,), "z" * 60),
    ("jet4-queries.mdb", "SELECT Title FROM Goods WHERE ID = 1", "x'00ff'", (), HELD),
    ("jet4-queries.mdb", "SELECT Title FROM Goods WHERE ID = 1", "2.5", (), HELD),
    ("jet4-queries.mdb", "SELECT Title FROM Goods WHERE ID = 1", "'short'", (), "short"),
    # Currency
    ("jet4-queries.mdb", "SELECT Cost FROM Goods WHERE ID = 1", "'abc'", (), HELD),
    ("jet4-queries.mdb", "SELECT Cost FROM Goods WHERE ID = 1", "2.123456", (), HELD),
    ("jet4-queries.mdb", "SELECT Cost FROM Goods WHERE ID = 1", "'12.5'", (), decimal.Decimal("12.5000")),
    ("jet4-queries.mdb", "SELECT Cost FROM Goods WHERE ID = 1", "3", (), decimal.Decimal("3.0000")),
    # Date/Time
    ("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", "'abc'", (), HELD),
    ("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", "'10000-01-01 00:00:00'", (), HELD),
    ("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", "2958466.5", (), HELD),
    ("jet4-queries.mdb", "SELECT NextDay FROM q_date_plus WHERE ID = 1", "3000000", (), HELD),
    ("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", "x'01'", (), HELD),
    ("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", "'1996-07-04 10:00:00'", (),
     datetime.datetime(1996, 7, 4, 10)),
    ("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", "'1996-07-04'", (), datetime.datetime(1996, 7, 4)),
    # Only text in a form the module gives dates in is a date: no short
    # text, no number (a day count to the engine) and no text SQLite reads
    # as a number.
    *[("jet4-queries.mdb", "SELECT Made FROM Goods WHERE ID = 1", later, (), HELD)
      for later in ("'x'", "''", "'-'", "'7'", "'x1'", "'0x10'", "'x12'", "'2000'", "'1.5'", "5",
                    "'2000-01-01 00:00:00.x5'", "'2000-01-01 00:00:00 '", "'1996-07-04 '")],
    # Date/Time Extended
    ("ace17-extdate.accdb", "SELECT DateExt FROM Table1 WHERE ID = 1", "'1996-07-04 10:00:00.5'", (),
     datetime.datetime(1996, 7, 4, 10, 0, 0, 500000)),
    *[("ace17-extdate.accdb", "SELECT DateExt FROM Table1 WHERE ID = 1", later, (), HELD)
      for later in ("'x'", "''", "'7'", "'0x10'", "'2000'", "'1.5'", "5", "2.5", "'2000-01-01 00:00:00.x5'",
                    "'2000-01-01 00:00:00.5 '")],
    # GUID: a blob of any length but 16 bytes
    *[("jet3-indexcodes.mdb", "SELECT data FROM Table13 WHERE name = 'row0'", later, (), HELD)
      for later in ("x''", "x'0102'", "x'" + "ab" * 20 + "'")],
    # Yes/No
    ("jet4-queries.mdb", "SELECT Active FROM Goods WHERE ID = 1", "'maybe'", (), HELD),
    ("jet4-queries.mdb", "SELECT Active FROM Goods WHERE ID = 1", "5", (), HELD),
    ("jet4-queries.mdb", "SELECT Active FROM Goods WHERE ID = 1", "0", (), False),
    # Double
    ("jet4-queries.mdb", "SELECT Ratio FROM Goods WHERE ID = 1", "'abc'", (), HELD),
    ("jet4-queries.mdb", "SELECT Ratio FROM Goods WHERE ID = 1", "9007199254740993", (), HELD),
    ("jet4-queries.mdb", "SELECT Ratio FROM Goods WHERE ID = 1", "7", (), 7.0),
    # Yes/No and Currency of a Jet 3 file
    ("jet3-northwind.mdb", "SELECT Discontinued FROM Products WHERE ProductID = 1", "'maybe'", (), HELD),
    ("jet3-northwind.mdb", "SELECT UnitPrice FROM Products WHERE ProductID = 1", "'abc'", (), HELD),
    # Memo and OLE Object
    ("jet3-northwind.mdb", "SELECT Notes FROM Employees WHERE EmployeeID = 1", "x'00ff'", (), HELD),
    ("jet3-northwind.mdb", "SELECT Notes FROM Employees WHERE EmployeeID = 1", "5", (), HELD),
    ("jet3-northwind.mdb", "SELECT Picture FROM Categories WHERE CategoryID = 1", "'text'", (), HELD),
]


def kind_and_value(v):
    """1, 1.0 and True differ; the module's binary is bytes, as sqlite3's."""
    if type(v) is access.binary:
        return ("bytes", bytes(v))
    return (type(v).__name__, v)


@pytest.mark.parametrize("name, first, later, params, back", COMPOUND_PARTS,
                         ids=[f"{c[1].split()[1]}-{c[2][:12]}" for c in COMPOUND_PARTS])
def test_a_compound_select_gives_a_later_value_its_first_column_cannot_hold_as_sqlite_does(
        name, first, later, params, back):
    if back is HELD:
        back = sqlite3.connect(":memory:").execute(f"SELECT {later}", params).fetchone()[0]
    alone = rows(DATA / name, first)
    got = rows(DATA / name, f"{first} UNION ALL SELECT {later}", params)
    assert [kind_and_value(v) for (v,) in got] == [kind_and_value(v) for (v,) in alone + [(back,)]]


# --- A date past 9999 from an expression is refused with the module's error, naming it -----

# (SQL over jet4-queries.mdb, error class, words of the message).
BEYOND_9999 = [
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


def test_a_stored_date_past_9999_in_a_damaged_file_reads_as_sqlite_holds_it(tmp_path):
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
    # No date a Made value can be: its text, as the table gives it to SQLite.
    assert rows(path, "SELECT Made FROM Goods WHERE ID = 1") == [("10000-01-01 06:00:00",)]
    assert ("10000-01-01 06:00:00",) in [(r[5],) for r in rows(path, "SELECT * FROM Goods")]
    assert rows(path, "SELECT CAST(Made AS TEXT) FROM Goods WHERE ID = 1") == [("10000-01-01 06:00:00",)]
