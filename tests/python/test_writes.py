"""Writes from Python: INSERT, UPDATE and DELETE on copies of the test files,
transactions checked on the reopened file, row counts and row ids, values
of every column type written and read back, constraint violations and the
refusals made before anything is written.

Every test writes to a copy in a temporary folder; written files are read
again through a new connection, through jet-dump and through mdb-export."""
import datetime
import decimal
import json
import re
import shutil
import sqlite3
import struct
import subprocess

import pytest

import access
from crosscheck import (DATA, HAVE_MDBTOOLS, JET_DUMP, assert_checks_clean, assert_file_holds,
                        assert_rows_match_mdbtools, mdb_rows, run)

NORTHWIND = "jet3-northwind.mdb"


def copy_of(tmp_path, name, as_name=None):
    target = tmp_path / (as_name or name)
    shutil.copyfile(DATA / name, target)
    target.chmod(0o644)
    return target


def rows_of(path, sql, *params):
    """The rows of a query on a fresh read-only connection."""
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(sql, *params) if params else cursor.execute(sql)
        return cursor.fetchall()
    finally:
        connection.close()


def shippers(path):
    return [name for (name,) in rows_of(path, "SELECT CompanyName FROM Shippers ORDER BY ShipperID")]


def dumped(path, table):
    """jet-dump's rows of a table as dicts (Currency and Decimal as digits)."""
    lines = run(path, table).stdout.decode("utf-8").splitlines()
    names = json.loads(lines[0])
    return [dict(zip(names, json.loads(line))) for line in lines[1:]]


def insert_values(cursor, table, values):
    """Inserts one row given as a dict of column names and values."""
    names = ", ".join(f"[{k}]" for k in values)
    marks = ", ".join(f":{i}" for i in range(len(values)))
    cursor.execute(f"INSERT INTO [{table}] ({names}) VALUES ({marks})", tuple(values.values()))


ORIGINAL = ["Speedy Express", "United Package", "Federal Shipping"]


# --- Transactions, checked on the reopened file ---------------------------------------

def insert(cursor, name):
    cursor.execute("INSERT INTO Shippers (CompanyName) VALUES (:n)", {"n": name})


def on_commit(c, cur):
    c.autocommit = False
    insert(cur, "A")
    c.commit()


def on_rollback(c, cur):
    c.autocommit = False
    insert(cur, "A")
    c.rollback()


def on_autocommit_switched_on(c, cur):
    c.autocommit = False
    insert(cur, "A")
    c.autocommit = True


def on_close(c, cur):
    c.autocommit = False
    insert(cur, "A")


def autocommit_on(c, cur):
    insert(cur, "A")
    c.rollback()  # nothing to roll back: the row is written already


def same_text_after_commit(c, cur):
    c.autocommit = False
    insert(cur, "A")
    c.commit()
    insert(cur, "B")  # the same statement text, prepared already
    c.rollback()


def failing_first_statement(c, cur):
    c.autocommit = False
    with pytest.raises(access.OperationalError):
        # The second row has no name: the statement fails after its first row.
        cur.execute("INSERT INTO Shippers (CompanyName) SELECT CompanyName FROM "
                    "(SELECT 'X' AS CompanyName UNION ALL SELECT NULL)")
    c.commit()  # nothing open any more: the failure rolled it back
    insert(cur, "C")
    c.commit()


def failing_later_statement(c, cur):
    c.autocommit = False
    insert(cur, "A")
    with pytest.raises(access.OperationalError):
        cur.execute("INSERT INTO Shippers (CompanyName) VALUES (NULL)")
    c.commit()  # the transaction stays open with its first row


def failing_statement_autocommit(c, cur):
    # The third row has no name: the statement leaves nothing of itself.
    with pytest.raises(access.OperationalError):
        cur.execute("INSERT INTO Shippers (CompanyName) SELECT n FROM (SELECT 'X' AS n, 1 AS k UNION ALL "
                    "SELECT 'Y', 2 UNION ALL SELECT NULL, 3 UNION ALL SELECT 'Z', 4) ORDER BY k")


WITH_INSERT = ("WITH names(n) AS (SELECT 'W1' UNION ALL SELECT 'W2') "
               "INSERT INTO Shippers (CompanyName) SELECT n FROM names")


def with_insert_same_text_rolled_back(c, cur):
    c.autocommit = False
    cur.execute(WITH_INSERT)
    assert cur.rowcount == 2 and cur.description is None
    c.commit()
    cur.execute(WITH_INSERT)
    c.rollback()


def reading_own_writes(c, cur):
    c.autocommit = False
    insert(cur, "A")
    cur.execute("SELECT count(*) FROM Shippers WHERE CompanyName = 'A'")
    assert cur.fetchone() == (1,)
    cur.execute("UPDATE Shippers SET CompanyName = 'A2' WHERE CompanyName = 'A'")
    assert cur.rowcount == 1
    c.commit()


@pytest.mark.parametrize("scenario, expected", [
    (on_commit, ORIGINAL + ["A"]),
    (on_rollback, ORIGINAL),
    (on_autocommit_switched_on, ORIGINAL + ["A"]),
    (on_close, ORIGINAL),
    (autocommit_on, ORIGINAL + ["A"]),
    (same_text_after_commit, ORIGINAL + ["A"]),
    (failing_first_statement, ORIGINAL + ["C"]),
    (failing_later_statement, ORIGINAL + ["A"]),
    (failing_statement_autocommit, ORIGINAL),
    (with_insert_same_text_rolled_back, ORIGINAL + ["W1", "W2"]),
    (reading_own_writes, ORIGINAL + ["A2"]),
], ids=lambda v: v.__name__ if callable(v) else None)
def test_transactions_on_the_reopened_file(tmp_path, scenario, expected):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    scenario(connection, connection.cursor())
    connection.close()
    assert shippers(path) == expected


def test_rollback_leaves_the_file_byte_identical(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.executemany("INSERT INTO Shippers (CompanyName, Phone) VALUES (?, ?)",
                       [(f"S{i}", str(i)) for i in range(50)])
    cursor.execute("UPDATE Products SET UnitPrice = UnitPrice + 1")
    cursor.execute("DELETE FROM [Order Details] WHERE OrderID = 10248")
    connection.rollback()
    connection.close()
    assert path.read_bytes() == before


# --- Row counts and row ids -------------------------------------------------------------

def test_rowcount_and_lastrowid(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    insert(cursor, "A")
    assert cursor.rowcount == 1
    rowid = cursor.lastrowid
    cursor.execute("SELECT rowid, CompanyName FROM Shippers WHERE CompanyName = 'A'")
    assert cursor.fetchall() == [(rowid, "A")]
    # A row id is the row's page times 2**32 plus its number on the page.
    assert rowid > 2 ** 32
    cursor.executemany("INSERT INTO Shippers (CompanyName) VALUES (?)", [("B",), ("C",), ("D",)])
    assert cursor.rowcount == 3
    rowid = cursor.lastrowid
    cursor.execute("SELECT rowid FROM Shippers WHERE CompanyName = 'D'")
    assert cursor.fetchone() == (rowid,)
    cursor.execute("UPDATE Shippers SET Phone = 'x' WHERE CompanyName IN ('A', 'B', 'C')")
    assert cursor.rowcount == 3
    cursor.execute("UPDATE Shippers SET Phone = 'x' WHERE CompanyName = 'nobody'")
    assert cursor.rowcount == 0
    cursor.execute("DELETE FROM Shippers WHERE Phone = 'x'")
    assert cursor.rowcount == 3
    cursor.executemany("UPDATE Shippers SET Phone = ? WHERE CompanyName = ?", [("1", "D"), ("2", "none")])
    assert cursor.rowcount == 1
    cursor.executemany("INSERT INTO Shippers (CompanyName) VALUES (?)", [])
    assert cursor.rowcount == 0
    connection.close()
    assert shippers(path) == ORIGINAL + ["D"]


# --- Values of every column type ------------------------------------------------------------

# (file, table, values of the row to insert, the column read back, what it reads as)
VALUE_CASES = [
    ("jet3-northwind.mdb", "Products", {"ProductName": "p", "Discontinued": True}, "Discontinued", True),
    ("jet3-indexcodes.mdb", "Table9", {"name": "w", "data": 200}, "data", 200),
    ("jet3-indexcodes.mdb", "Table3", {"name": "w", "data": -32768}, "data", -32768),
    ("jet3-indexcodes.mdb", "Table2", {"name": "w", "data": 2147483647}, "data", 2147483647),
    ("ace16-bigint.accdb", "Table", {"Numeric": -2 ** 63}, "Numeric", -2 ** 63),
    ("jet3-northwind.mdb", "Products", {"ProductName": "p", "UnitPrice": decimal.Decimal("123456789.1234")},
     "UnitPrice", decimal.Decimal("123456789.1234")),
    ("jet3-indexcodes.mdb", "Table5", {"name": "w", "data": 0.5}, "data", 0.5),
    ("jet3-indexcodes.mdb", "Table4", {"name": "w", "data": 1e300}, "data", 1e300),
    ("jet3-northwind.mdb", "Orders", {"OrderDate": datetime.datetime(1999, 12, 31, 23, 59, 58)},
     "OrderDate", datetime.datetime(1999, 12, 31, 23, 59, 58)),
    ("jet4-datetest.mdb", "DateTest", {"DateCol": datetime.date(1850, 6, 1)}, "DateCol",
     datetime.datetime(1850, 6, 1)),
    ("ace17-extdate.accdb", "Table1", {"DateExt": datetime.datetime(1, 2, 3, 4, 5, 6, 789012)}, "DateExt",
     datetime.datetime(1, 2, 3, 4, 5, 6, 789012)),
    ("ace14-emoticons.accdb", "data", {"key": 1, "data": "x\U0001F600y"}, "data", "x\U0001F600y"),
    ("jet4-datetest.mdb", "DateTest", {"ShortTextCol": "\u00e4" * 255}, "ShortTextCol", "\u00e4" * 255),
    ("jet4-datetest.mdb", "DateTest", {"LongTextCol": "long \u00e4" * 20000}, "LongTextCol", "long \u00e4" * 20000),
    ("jet3-northwind.mdb", "Categories", {"CategoryName": "c", "Picture": bytes(range(256)) * 40}, "Picture",
     bytes(range(256)) * 40),
    ("jet3-indexcodes.mdb", "Table13", {"name": "w", "data": "{01234567-89AB-CDEF-0123-456789ABCDEF}"}, "data",
     "{01234567-89ab-cdef-0123-456789abcdef}"),
    ("ace14-calc.accdb", "Table1", {"FirstName": "f", "Popularity": decimal.Decimal("-123456789012.123456")},
     "Popularity", decimal.Decimal("-123456789012.123456")),
]


@pytest.mark.parametrize("name, table, values, column, expected", VALUE_CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[3]}" for c in VALUE_CASES])
def test_values_are_written_and_read_back(tmp_path, name, table, values, column, expected):
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    insert_values(cursor, table, values)
    rowid = cursor.lastrowid
    connection.close()
    (got,) = rows_of(path, f"SELECT [{column}] FROM [{table}] WHERE rowid = :r", rowid)
    value = got[0]
    if isinstance(value, access.binary):
        value = bytes(value)
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("name, table, values, column, digits", [
    (NORTHWIND, "Products", {"ProductName": "n", "UnitPrice": decimal.Decimal("922337203685477.5807")},
     "UnitPrice", "922337203685477.5807"),
    (NORTHWIND, "Products", {"ProductName": "n", "UnitPrice": decimal.Decimal("-0.0001")}, "UnitPrice", "-0.0001"),
    ("ace14-calc.accdb", "Table1", {"FirstName": "n", "Popularity": decimal.Decimal("999999999999.999999")},
     "Popularity", "999999999999.999999"),
])
def test_exact_numbers_keep_every_digit(tmp_path, name, table, values, column, digits):
    """Currency and Decimal beyond what a double holds, checked in the file."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    insert_values(connection.cursor(), table, values)
    connection.close()
    (row,) = [r for r in dumped(path, table) if r[next(iter(values))] == "n"]
    assert decimal.Decimal(row[column]) == decimal.Decimal(digits)


DAY_ZERO = datetime.date(1899, 12, 30)


def date_number(value):
    """The double Access stores for a time stamp on the millisecond: days
    since 1899-12-30, the time of day counted away from day 0 (subtracted
    before it)."""
    day = (value.date() - DAY_ZERO).days
    ms = ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000
    time = ms / 86400000
    return day - time if day < 0 else day + time


# Given -> stored: to the millisecond, half a millisecond up; a time that
# rounds to 24:00 is the next day's midnight, and 9999-12-31 keeps its last
# millisecond. Before 1899-12-30 the next day lies nearer day 0.
DATE_ROUNDING = [
    (datetime.datetime.max, datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)),
    (datetime.datetime(9999, 12, 31, 23, 59, 59, 999498), datetime.datetime(9999, 12, 31, 23, 59, 59, 999000)),
    (datetime.datetime(2020, 5, 1, 23, 59, 59, 999999), datetime.datetime(2020, 5, 2)),
    (datetime.datetime(2000, 2, 28, 23, 59, 59, 999500), datetime.datetime(2000, 2, 29)),
    (datetime.datetime(2020, 5, 1, 23, 59, 59, 999499), datetime.datetime(2020, 5, 1, 23, 59, 59, 999000)),
    (datetime.datetime(2020, 5, 1, 12, 0, 0, 1500), datetime.datetime(2020, 5, 1, 12, 0, 0, 2000)),
    (datetime.datetime(1899, 12, 28, 23, 59, 59, 999600), datetime.datetime(1899, 12, 29)),
    (datetime.datetime(1800, 2, 28, 23, 59, 59, 999999), datetime.datetime(1800, 3, 1)),
    (datetime.datetime(1800, 2, 28, 6, 0, 0, 400), datetime.datetime(1800, 2, 28, 6)),
]


@pytest.mark.parametrize("name, table, column, before", [
    # The column stored before the date one, set to the case's number, so
    # that the row's fixed bytes can be found in the file.
    (NORTHWIND, "Orders", "OrderDate", "EmployeeID"),
    ("jet4-datetest.mdb", "DateTest", "DateTimeCol", "IDCol"),
    ("ace12-olddates.accdb", "Table1", "DateField", "ID"),
])
def test_date_times_are_stored_to_the_millisecond_as_valid_times(tmp_path, name, table, column, before):
    """Inserted and updated: the number in the file is the rounded time
    stamp's, never a time of 24:00 or more (the next day's midnight read as
    a time), and 9999-12-31 never becomes 1899-12-30."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    # Two rows a case, one inserted with the value and one updated to it;
    # Northwind's employees are 1 to 9 (its OrderID is an auto number).
    keys = [(k + 1, k + 1) if name == NORTHWIND else (9000 + k, 9100 + k) for k in range(len(DATE_ROUNDING))]
    rowids = []
    for (given, _), (inserted, updated) in zip(DATE_ROUNDING, keys):
        ids = []
        for key, value in ((inserted, given), (updated, datetime.datetime(2001, 1, 1))):
            cursor.execute(f"INSERT INTO [{table}] ([{before}], [{column}]) VALUES (?, ?)", (key, value))
            ids.append(cursor.lastrowid)
        cursor.execute(f"UPDATE [{table}] SET [{column}] = ? WHERE rowid = ?", (given, ids[1]))
        rowids.append(ids)
    connection.close()
    raw = path.read_bytes()
    for (given, stored), keys_, ids in zip(DATE_ROUNDING, keys, rowids):
        for key, rowid in zip(keys_, ids):
            assert rows_of(path, f"SELECT [{column}] FROM [{table}] WHERE rowid = ?", (rowid,)) == [(stored,)], given
            assert struct.pack("<id", key, date_number(stored)) in raw, (given, key)
    assert_checks_clean(path)
    # A number of 9999-12-31 that rounds to the next midnight, as earlier
    # builds stored datetime.max: read as the day's last millisecond.
    key = keys[0][0]
    at = raw.rindex(struct.pack("<id", key, date_number(DATE_ROUNDING[0][1])))
    path.write_bytes(raw[:at] + struct.pack("<id", key, 2958465 + 86399.9999 / 86400) + raw[at + 12:])
    for rowid in rowids[0]:  # (both rows of the case hold that number, one of them patched)
        assert rows_of(path, f"SELECT [{column}] FROM [{table}] WHERE rowid = ?", (rowid,)) == \
            [(datetime.datetime(9999, 12, 31, 23, 59, 59, 999000),)]


@pytest.mark.parametrize("how", ["execute", "executemany", "beside an open read"])
def test_columns_an_update_leaves_alone_keep_their_stored_values(tmp_path, how):
    """SQLite reads Date/Time Extended to the microsecond, the file holds
    tenths of them: written back, the last digit would be lost. An UPDATE
    hands the columns it does not set to the engine as "keep the stored
    value", however it runs: alone, per parameter row, or while a read of
    the same table on the connection is under way (a read is not asked
    which columns it leaves alone)."""
    path = copy_of(tmp_path, "ace17-extdate.accdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Table1 (Field1, DateExt) VALUES ('k', '2020-01-02 03:04:05.1234567')")
    update = "UPDATE Table1 SET Field1 = ? WHERE Field1 = ?"
    if how == "execute":
        cursor.execute(update, ("changed", "k"))
    elif how == "executemany":
        cursor.executemany(update, [("changed", "k"), ("again", "none such")])
    else:
        reader = connection.cursor()
        reader.execute("SELECT Field1, DateExt FROM Table1")
        assert reader.fetchone() is not None
        cursor.execute(update, ("changed", "k"))
        reader.fetchall()
    connection.close()
    (row,) = [r for r in dumped(path, "Table1") if r["Field1"] == "changed"]
    assert row["DateExt"] == "2020-01-02 03:04:05.1234567"


@pytest.mark.parametrize("name, table, column, where, value", [
    (NORTHWIND, "Employees", "Notes", "EmployeeID = 1", "Notes written again"),
    (NORTHWIND, "Employees", "Photo", "EmployeeID = 1", b"\x01\x02\x03" * 3000),
    ("jet4-datetest.mdb", "DateTest", "LongTextCol", "rowid = (SELECT min(rowid) FROM DateTest)", "m" * 5000),
    ("ace14-names.accdb", "keyed", "memo", "id = 1", "memo two"),
    ("ace14-names.accdb", "keyed", "blob", "id = 1", bytes(range(256)) * 20),
])
def test_an_update_of_a_long_value_stores_it(tmp_path, name, table, column, where, value):
    """Long Text and OLE values an update changes are written, whatever the
    row held before, and only the row the statement names changes."""
    path = copy_of(tmp_path, name)
    before = rows_of(path, f"SELECT rowid, [{column}] FROM [{table}]")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f"UPDATE [{table}] SET [{column}] = :v WHERE {where}", {"v": value})
    assert cursor.rowcount == 1
    connection.close()
    after = rows_of(path, f"SELECT rowid, [{column}] FROM [{table}]")
    (key,) = [rowid for (rowid,) in rows_of(path, f"SELECT rowid FROM [{table}] WHERE {where}")]
    assert [(r, bytes(v) if isinstance(v, access.binary) else v) for r, v in after] == [
        (r, value if r == key else (bytes(v) if isinstance(v, access.binary) else v)) for r, v in before]


def test_updates_of_a_row_with_large_long_values_keep_the_file_size(tmp_path):
    """Forty updates of a short column of the first employee (photo of
    21 KB) and ten of its notes leave the file within two pages of its
    size; jet-check finds it clean and mdb-export reads the row."""
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("UPDATE Employees SET Notes = :n WHERE EmployeeID = 1", {"n": "n" * 6000})
    size = path.stat().st_size
    for i in range(40):
        cursor.execute("UPDATE Employees SET Title = :t WHERE EmployeeID = 1", {"t": f"title {i}"})
    for i in range(10):
        cursor.execute("UPDATE Employees SET Notes = :n WHERE EmployeeID = 1", {"n": chr(97 + i) * 6000})
    connection.close()
    assert path.stat().st_size <= size + 2 * 2048
    (row,) = rows_of(path, "SELECT Title, Notes, length(Photo) FROM Employees WHERE EmployeeID = 1")
    assert row[:2] == ("title 39", "j" * 6000) and row[2] > 20000
    checker = JET_DUMP.parent / "jet-check"
    if checker.exists():
        r = subprocess.run([str(checker), str(path)], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stdout.decode()[-2000:]
    if HAVE_MDBTOOLS:
        header, rows = mdb_rows(path, "Employees")
        assert [[v for v, _ in row].count("title 39") for row in rows].count(1) == 1


def test_too_long_text_is_refused(tmp_path):
    path = copy_of(tmp_path, "jet4-datetest.mdb")
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    with pytest.raises(access.DataError) as e:
        connection.cursor().execute("INSERT INTO DateTest (ShortTextCol) VALUES (:t)", ("\u00e4" * 256,))
    assert str(e.value) == 'Text is wrong length. Max 255, min 0, got 256. (column "ShortTextCol")'
    connection.close()
    assert path.read_bytes() == before


@pytest.mark.skipif(not HAVE_MDBTOOLS, reason="mdbtools is not installed")
def test_written_rows_read_the_same_in_mdbtools(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.executemany("INSERT INTO Orders (CustomerID, OrderDate, Freight, ShipName) VALUES (?, ?, ?, ?)",
                       [("ALFKI", datetime.datetime(2001, 2, 3, 4, 5, 6), decimal.Decimal("12.3456"), "s" * (1 + i % 39))
                        for i in range(0, 200, 7)])
    cursor.execute("UPDATE Orders SET ShipName = ShipName || ' (u)' WHERE OrderID % 3 = 0 AND length(ShipName) <= 36")
    cursor.execute("DELETE FROM [Order Details] WHERE OrderID % 5 = 0")
    connection.close()
    for table in ("Orders", "Order Details"):
        schema = [c[:3] for c in json.loads(run("--schema", path, table).stdout)]
        lines = run(path, table).stdout.decode("utf-8").splitlines()
        names, rows = json.loads(lines[0]), [json.loads(line) for line in lines[1:]]
        assert_rows_match_mdbtools(path, table, names, schema, rows)
    assert len(mdb_rows(path, "Orders")[1]) == 830 + len(range(0, 200, 7))


# --- Constraint violations and refusals ---------------------------------------------------

@pytest.mark.parametrize("name, sql, message", [
    (NORTHWIND, "INSERT INTO Shippers (ShipperID, CompanyName) VALUES (1, 'twice')",
     "New row violates uniqueness constraint for index"),
    ("ace14-table1.accdb", "UPDATE Table1 SET ID = 2 WHERE ID = 1",
     "New row violates uniqueness constraint for index"),
    (NORTHWIND, "INSERT INTO Customers (CompanyName) VALUES ('no key')",
     "Null value found in row for primary key or required index"),
    (NORTHWIND, "INSERT INTO Categories (Description) VALUES ('no name')",
     'Missing value for required column "CategoryName"'),
    (NORTHWIND, "UPDATE Shippers SET CompanyName = NULL WHERE ShipperID = 1",
     'Missing value for required column "CompanyName"'),
    # Access 97 Northwind's text columns do not allow zero-length text.
    (NORTHWIND, "UPDATE Shippers SET CompanyName = '' WHERE ShipperID = 1",
     'Zero length string is not allowed for column "CompanyName"'),
    (NORTHWIND, "INSERT INTO Orders (ShipVia) VALUES (99)", "Adding a row violates constraint"),
    (NORTHWIND, "DELETE FROM Shippers WHERE ShipperID = 1", "Deleting the row violates constraint"),
])
def test_constraint_violations(tmp_path, name, sql, message):
    path = copy_of(tmp_path, name)
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    with pytest.raises(access.OperationalError) as e:
        cursor.execute(sql)
    assert str(e.value) == message
    assert e.value.error_code == "19"
    # The connection goes on.
    cursor.execute("SELECT count(*) FROM MSysObjects WHERE Name = 'MSysObjects'")
    assert cursor.fetchone() == (1,)
    connection.close()
    assert path.read_bytes() == before


def test_refusals_before_any_write(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    read_only = access.connect(Database=str(path), ReadOnly=True)
    for sql in ("INSERT INTO Shippers (CompanyName) VALUES ('x')", "UPDATE Shippers SET Phone = 'x'",
                "DELETE FROM Shippers", "UPDATE MSysObjects SET Flags = 0"):
        with pytest.raises(access.OperationalError, match="^Database is read-only$"):
            read_only.cursor().execute(sql)
    read_only.close()
    writable = access.connect(Database=str(path), autocommit=False)
    for sql in ("INSERT INTO MSysObjects (Id) VALUES (1)", "UPDATE MSysObjects SET Flags = 0",
                "DELETE FROM MSysObjects WHERE Name = 'Shippers'"):
        with pytest.raises(access.OperationalError, match="^Cannot modify system table$"):
            writable.cursor().execute(sql)
    writable.commit()
    writable.close()
    assert path.read_bytes() == before


def test_row_ids_cannot_be_set(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    for sql in ("UPDATE Shippers SET rowid = 5 WHERE ShipperID = 1",
                "INSERT INTO Shippers (rowid, CompanyName) VALUES (5, 'x')"):
        with pytest.raises(access.OperationalError, match='^The row id of a row of "Shippers" cannot be set$'):
            cursor.execute(sql)
    # A primary key is a column like any other.
    cursor.execute("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (100, 'x')")
    cursor.execute("UPDATE Shippers SET ShipperID = 101 WHERE ShipperID = 100")
    connection.close()
    assert rows_of(path, "SELECT ShipperID FROM Shippers WHERE CompanyName = 'x'") == [(101,)]


def test_rows_whose_indexed_text_the_sort_order_does_not_cover_stay_updatable(tmp_path):
    """A row another engine wrote with indexed text the sort tables do not
    cover (made here by turning the stored U+1F600 of a row into U+1F680,
    its index entry left as written, which need not be the key this module
    builds for it) is updated in a column outside the index, its indexed
    text changed and the row deleted, and jet-check finds the file clean."""
    path = copy_of(tmp_path, "ace14-emoticons.accdb")
    connection = access.connect(Database=str(path))
    connection.cursor().execute("INSERT INTO data ([key], data) VALUES (-1, :t)", ("mark\U0001F600mark",))
    connection.close()
    raw = path.read_bytes()
    written = "mark\U0001F600mark".encode("utf-16-le")
    assert raw.count(written) == 1
    path.write_bytes(raw.replace(written, "mark\U0001F680mark".encode("utf-16-le")))
    checker = JET_DUMP.parent / "jet-check"

    def assert_clean():
        if checker.exists():
            r = subprocess.run([str(checker), str(path)], capture_output=True, timeout=120)
            assert r.returncode == 0, r.stdout.decode()[-2000:]

    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("UPDATE data SET [key] = -2 WHERE [key] = -1")
    connection.close()
    assert rows_of(path, "SELECT [key], data FROM data WHERE [key] < 0") == [(-2, "mark\U0001F680mark")]
    assert_clean()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("UPDATE data SET data = :t WHERE [key] = -2", ("x\U0001F680",))
    connection.close()
    assert rows_of(path, "SELECT [key] FROM data WHERE data = :t", ("x\U0001F680",)) == [(-2,)]
    assert_clean()
    connection = access.connect(Database=str(path))
    connection.cursor().execute("DELETE FROM data WHERE [key] = -2")
    connection.close()
    assert rows_of(path, "SELECT count(*) FROM data WHERE [key] < 0") == [(0,)]
    assert_clean()


CHILD = """
import sys, time
import access
connection = access.connect(Database=sys.argv[1], autocommit=False)
cursor = connection.cursor()
cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('committed')")
connection.commit()
cursor.executemany("INSERT INTO Shippers (CompanyName) VALUES (?)", [("pending %d" % i,) for i in range(500)])
cursor.execute("UPDATE Products SET UnitPrice = UnitPrice * 2")
print("ready", flush=True)
time.sleep(60)
"""


def test_a_process_killed_inside_a_transaction_leaves_the_committed_file(tmp_path):
    import os, signal, subprocess, sys
    killed = copy_of(tmp_path, NORTHWIND)
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(killed)], stdout=subprocess.PIPE,
                             env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        assert child.stdout.readline().strip() == b"ready"
    finally:
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=30)
    # The same committed work, done and closed normally on another copy.
    reference = copy_of(tmp_path, NORTHWIND, "reference.mdb")
    connection = access.connect(Database=str(reference))
    connection.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('committed')")
    connection.close()
    assert killed.read_bytes() == reference.read_bytes()
    assert shippers(killed) == ORIGINAL + ["committed"]
    checker = JET_DUMP.parent / "jet-check"
    if checker.exists():
        r = subprocess.run([str(checker), str(killed)], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stdout.decode()[-2000:]
    if HAVE_MDBTOOLS:
        assert len(mdb_rows(killed, "Shippers")[1]) == 4


def test_linked_tables_are_refused(tmp_path):
    copy_of(tmp_path, "ace12-linkee.accdb", "linkeeTest.accdb")
    path = copy_of(tmp_path, "ace12-linker.accdb")
    linkee = tmp_path / "linkeeTest.accdb"
    before = path.read_bytes(), linkee.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    for sql in ("INSERT INTO Table2 (Field1) VALUES ('x')", "UPDATE Table2 SET Field1 = 'x'",
                "DELETE FROM Table2"):
        with pytest.raises(access.OperationalError) as e:
            cursor.execute(sql)
        assert str(e.value) == 'Cannot modify linked table "Table2": its database file is open read-only'
    cursor.execute("SELECT count(*) FROM Table2")
    assert cursor.fetchone() == (1,)
    connection.close()
    assert (path.read_bytes(), linkee.read_bytes()) == before



# ace17-extdate.accdb's Table1: DateNormalCalc is calculated as
# [DateNormal]; Access stored row 5's (no date) as a result of its own, not
# as a Null.
@pytest.mark.parametrize("sql", [
    "UPDATE Table1 SET ID = ID WHERE ID = 5",
    "UPDATE Table1 SET ID = ID",
    "UPDATE Table1 SET DateNormal = DateNormal, Field1 = Field1",
])
def test_an_update_that_changes_nothing_leaves_every_byte_of_the_file(tmp_path, sql):
    path = copy_of(tmp_path, "ace17-extdate.accdb")
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    connection.cursor().execute(sql)
    connection.close()
    assert path.read_bytes() == before


@pytest.mark.skipif(not HAVE_MDBTOOLS, reason="mdbtools not installed")
def test_an_update_keeps_the_stored_calculated_values_it_does_not_recompute(tmp_path):
    path = copy_of(tmp_path, "ace17-extdate.accdb")
    names, stored = mdb_rows(path, "Table1")
    calc = names.index("DateNormalCalc")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    # Row 5 grows and moves: its other columns go with it as stored.
    cursor.execute("UPDATE Table1 SET Field1 = ? WHERE ID = 5", ("a text longer than the row held before",))
    # A change of the column it refers to computes it anew.
    cursor.execute("UPDATE Table1 SET DateNormal = ? WHERE ID = 4", (datetime.datetime(2000, 1, 2, 3, 4, 5),))
    connection.close()
    assert_checks_clean(path)
    # mdbtools reads every stored result of the column as day 0 (and a
    # Null as nothing): row 5's result is still there.
    _, after = mdb_rows(path, "Table1")
    assert [r[calc] for r in after] == [r[calc] for r in stored] == [("1899-12-30 00:00:00", True)] * 9
    assert rows_of(path, "SELECT ID, Field1, DateNormalCalc FROM Table1 WHERE ID IN (4, 5) ORDER BY ID") == [
        (4, "row4", datetime.datetime(2000, 1, 2, 3, 4, 5)), (5, "a text longer than the row held before", None)]


# The columns of ace14-calc.accdb's Table1 are computed from its other
# columns: LastFirst is [LastName] & ", " & [FirstName].
@pytest.mark.parametrize("sql, params, column", [
    ("UPDATE Table1 SET LastFirst = 'hack'", (), "LastFirst"),
    ("UPDATE Table1 SET FirstName = 'x', LastFirstLen = NULL WHERE ID = 1", (), "LastFirstLen"),
    ("UPDATE Table1 SET LastFirst = LastFirst", (), "LastFirst"),
    ("INSERT INTO Table1 (FirstName, LastFirst) VALUES ('a', 'b')", (), "LastFirst"),
    ("INSERT INTO Table1 (FirstName, IsRich) VALUES (?, ?)", ("a", None), "IsRich"),
    ("INSERT INTO Table1 (FirstName, LastName) SELECT FirstName, LastName FROM Table1 "
     "UNION ALL SELECT 'late', LastFirst FROM Table1", (), None),
    ("INSERT INTO Table1 (LastName, WeeklySalary) SELECT LastName, 1 FROM Table1", (), "WeeklySalary"),
])
def test_a_value_for_a_calculated_column_is_refused(tmp_path, sql, params, column):
    path = copy_of(tmp_path, "ace14-calc.accdb")
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    if column is None:
        # Reading a calculated column is no value for it.
        cursor.execute(sql, params)
        assert cursor.rowcount == 8
        connection.close()
        assert rows_of(path, "SELECT LastFirst FROM Table1 WHERE FirstName = 'late' ORDER BY ID") == [
            ("Wayne, Bruce, late",), ("Simpson, Bart, late",), ("Doe, John, late",), ("User, Test, late",)]
        return
    with pytest.raises(access.OperationalError) as raised:
        cursor.execute(sql, params)
    assert str(raised.value) == f'Column "{column}" is calculated and cannot be given a value'
    # Nothing was written; statements that leave the column out run, those
    # that read it in their conditions too.
    assert path.read_bytes() == before
    cursor.execute("SELECT count(*) FROM Table1")
    assert cursor.fetchone() == (4,)
    cursor.execute("UPDATE Table1 SET FirstName = 'Q' WHERE LastFirst = 'Wayne, Bruce'")
    assert cursor.rowcount == 1
    cursor.execute("UPDATE Table1 SET City = 'X' WHERE rowid IN (SELECT rowid FROM Table1 WHERE LastFirstLen > 12)")
    assert cursor.rowcount == 1
    cursor.execute("INSERT INTO Table1 (FirstName, LastName) VALUES ('Ada', 'Lovelace')")
    connection.close()
    assert rows_of(path, "SELECT LastFirst, City FROM Table1 WHERE FirstName IN ('Q', 'Ada', 'Bart') ORDER BY ID") == [
        ("Wayne, Q", "Gotham"), ("Simpson, Bart", "X"), ("Lovelace, Ada", None)]


# ace12-complex.accdb's Table1: rows "row1" to "row4" own, by their keys 1
# to 4, the rows of three hidden flat tables.
COMPLEX_FLAT = {
    "f_0BFE159C44334BFB968A820EA89C2D7E_VersionHistory_F5F8918F-0A3F-": "_VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880",
    "f_3B07F994AD0A4B56A3A1E13B3A1D3B70_attach-data": "_attach-data",
    "f_FCC66D28D650455480D923D1BD446BA6_multi-value-data": "_multi-value-data",
}


def complex_owners(path):
    """The owner keys of the flat tables' rows, by jet-dump and mdb-export."""
    owners = {}
    for table, owner in COMPLEX_FLAT.items():
        ours = sorted(row[owner] for row in dumped(path, table))
        if HAVE_MDBTOOLS:
            names, rows = mdb_rows(path, table)
            assert sorted(int(row[names.index(owner)][0]) for row in rows) == ours
        owners[table] = ours
    return owners


@pytest.mark.parametrize("where, kept", [
    ("id IN ('row2', 'row3')", (1, 4)),
    ("id = 'row1'", (2, 3, 4)),  # a row with no complex values
    ("1", ()),
])
def test_a_deleted_row_takes_its_complex_values_along(tmp_path, where, kept):
    path = copy_of(tmp_path, "ace12-complex.accdb")
    before = complex_owners(path)
    # Every row of the resources' flat table belongs to a system table.
    resources = dumped(path, "f_63A2725FD5F0424B858BA73DA673639B_Data")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f"DELETE FROM Table1 WHERE {where}")
    assert cursor.rowcount == 4 - len(kept)
    connection.close()
    after = complex_owners(path)
    assert after == {table: [k for k in keys if k in kept] for table, keys in before.items()}
    assert dumped(path, "f_63A2725FD5F0424B858BA73DA673639B_Data") == resources
    assert rows_of(path, "SELECT id FROM Table1 ORDER BY id") == [(f"row{k}",) for k in kept]
    # The attachments' long values went with their rows.
    assert_checks_clean(path)


# --- Statement atomicity, conflict clauses, executemany ----------------------------------

# A file of each format with a table keyed by a Long Integer, its key and a
# text column, and the key values 1 and 2 present.
KEYED = [
    pytest.param(NORTHWIND, "Shippers", "ShipperID", "CompanyName", id="jet3"),
    pytest.param("jet4-index.mdb", "Table2", "id", "data", id="jet4"),
    pytest.param("ace14-table1.accdb", "Table1", "ID", "Data", id="ace"),
]


def keyed_rows(path, table, key):
    return rows_of(path, f"SELECT * FROM [{table}] ORDER BY [{key}]")


def failing_insert(table, key, text, verb="INSERT"):
    """Copies the rows of keys 1 and 2 under keys 101 and 102, then a row of
    key 1, which is there already: the statement fails on its third row."""
    return (f"{verb} INTO [{table}] ([{key}], [{text}]) SELECT [{key}] + 100, 'x' FROM [{table}] "
            f"WHERE [{key}] IN (1, 2) UNION ALL SELECT 1, 'dup'")


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_a_failing_statement_leaves_nothing_of_itself(tmp_path, name, table, key, text):
    path = copy_of(tmp_path, name)
    before, original = path.read_bytes(), keyed_rows(path, table, key)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    with pytest.raises(access.OperationalError) as e:
        cursor.execute(failing_insert(table, key, text))
    assert e.value.error_code == "19"
    cursor.execute(f"SELECT count(*) FROM [{table}] WHERE [{key}] > 100")
    assert cursor.fetchone() == (0,)
    connection.close()
    assert path.read_bytes() == before

    # Inside a transaction the failed statement is undone; what the
    # statements before it wrote stays pending and is committed.
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute(f"INSERT INTO [{table}] ([{key}], [{text}]) VALUES (50, 'kept')")
    with pytest.raises(access.OperationalError):
        cursor.execute(failing_insert(table, key, text))
    cursor.execute(f"SELECT [{key}] FROM [{table}] WHERE [{key}] >= 50")
    assert cursor.fetchall() == [(50,)]
    connection.commit()
    connection.close()
    after = keyed_rows(path, table, key)
    assert [r[0] for r in after] == sorted([r[0] for r in original] + [50])
    assert_checks_clean(path)


REPLACE_REFUSED = "OR REPLACE is not supported: update or delete the conflicting rows instead"


@pytest.mark.parametrize("verb, message, added", [
    ("INSERT OR IGNORE", None, [101, 102]),  # the conflicting row is left out
    ("INSERT OR FAIL", "New row violates uniqueness constraint for index", [101, 102]),
    ("INSERT OR ABORT", "New row violates uniqueness constraint for index", []),
    ("INSERT OR ROLLBACK", "New row violates uniqueness constraint for index", []),
    ("INSERT OR REPLACE", REPLACE_REFUSED, []),
    ("REPLACE", REPLACE_REFUSED, []),
])
@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_conflict_clauses(tmp_path, name, table, key, text, verb, message, added):
    path = copy_of(tmp_path, name)
    before, original = path.read_bytes(), [r[0] for r in keyed_rows(path, table, key)]
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    if message is None:
        cursor.execute(failing_insert(table, key, text, verb))
        assert cursor.rowcount == len(added)
    else:
        with pytest.raises(access.Error) as e:
            cursor.execute(failing_insert(table, key, text, verb))
        assert str(e.value) == message
    connection.close()
    assert [r[0] for r in keyed_rows(path, table, key)] == sorted(original + added)
    if not added:
        assert path.read_bytes() == before
    assert_checks_clean(path)


@pytest.mark.parametrize("verb, kept", [
    ("INSERT OR IGNORE", [50, 101, 102]),
    ("INSERT OR FAIL", [50, 101, 102]),
    ("INSERT OR ABORT", [50]),
    ("INSERT OR ROLLBACK", []),  # the whole transaction is rolled back
])
def test_conflict_clauses_inside_a_transaction(tmp_path, verb, kept):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (50, 'kept')")
    try:
        cursor.execute(failing_insert("Shippers", "ShipperID", "CompanyName", verb))
    except access.OperationalError:
        pass
    # The connection goes on: after OR ROLLBACK with a new transaction.
    cursor.execute("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (60, 'after')")
    connection.commit()
    connection.close()
    ids = [r[0] for r in keyed_rows(path, "Shippers", "ShipperID")]
    assert ids == sorted([1, 2, 3] + kept + [60])
    assert_checks_clean(path)


@pytest.mark.parametrize("sql, inserted", [
    ("SELECT 1; INSERT INTO Shippers (CompanyName) VALUES ('once')", 1),
    ("SELECT 1; INSERT INTO Shippers (CompanyName) VALUES ('once'); SELECT 2", 1),
    ("INSERT INTO Shippers (CompanyName) VALUES ('once'); SELECT 1", 1),
    ("INSERT INTO Shippers (CompanyName) VALUES ('once'); INSERT INTO Shippers (CompanyName) VALUES ('once')", 2),
    ("SELECT 1; WITH n(x) AS (SELECT 'once') INSERT INTO Shippers (CompanyName) SELECT x FROM n", 1),
])
@pytest.mark.parametrize("autocommit", [True, False])
def test_each_statement_of_a_text_runs_once(tmp_path, sql, inserted, autocommit):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path), autocommit=autocommit)
    cursor = connection.cursor()
    cursor.execute(sql)
    cursor.execute(sql)  # the same text again, prepared already
    connection.commit()
    connection.close()
    assert shippers(path).count("once") == 2 * inserted


def add(name):
    return f"INSERT INTO Shippers (CompanyName) VALUES ('{name}')"


DUPLICATE = "INSERT INTO Shippers (ShipperID, CompanyName) VALUES (1, 'duplicate')"

# Texts of several statements, run after an INSERT of 'a'.
TEXTS = [
    "SELECT 1; COMMIT",
    "SELECT CompanyName FROM Shippers; COMMIT",
    "SELECT 1; ROLLBACK",
    "SELECT 1; END",
    f"COMMIT; {add('z')}",
    f"ROLLBACK; {add('z')}",
    f"BEGIN; SELECT 1; {add('z')}; COMMIT",
    f"{add('y')}; COMMIT; {add('z')}; SELECT 1",
    f"ROLLBACK; {add('z')}; SELECT 1",
    f"SAVEPOINT s; {add('z')}; RELEASE s; {add('y')}",
    f"{add('y')}; {DUPLICATE}; {add('z')}",
    f"{add('y')}; COMMIT; {DUPLICATE}",
    f"BEGIN; {add('y')}; {DUPLICATE}; COMMIT",
]


def run_alone(cursor, text):
    """Each statement of the text by itself, up to the first that raises:
    the rows they changed and the number of the one that raised (0: none)."""
    changed = 0
    for number, statement in enumerate(text.split("; "), 1):
        try:
            cursor.execute(statement)
        except access.Error:
            return changed, number
        if statement.startswith(("INSERT", "UPDATE", "DELETE")):
            changed += cursor.rowcount
    return changed, 0


@pytest.mark.parametrize("then", ["close", "commit", "rollback"])
@pytest.mark.parametrize("text", TEXTS)
@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "autocommit off"])
def test_each_statement_of_a_text_runs_as_it_would_alone(tmp_path, autocommit, text, then):
    """The text keeps the rows its statements keep when each is executed by
    itself, rowcount counts the rows they changed, and a statement that
    fails raises an error that names it and what ran before it."""
    kept = []
    for alone in (True, False):
        path = copy_of(tmp_path, NORTHWIND, f"{alone}.mdb")
        connection = access.connect(Database=str(path), autocommit=autocommit)
        cursor = connection.cursor()
        cursor.execute(add("a"))
        if alone:
            changed, failed = run_alone(cursor, text)
        else:
            try:
                cursor.execute(text)
            except access.Error as e:
                assert failed, f"raised {e}"
                statement = text.split("; ")[failed - 1]
                before = {1: "no statement of the text took effect)", 2: "statement 1 before it took effect)"}
                assert str(e).endswith(f' (statement {failed} of the text, "{statement}"; '
                                       + before.get(failed, f"statements 1 to {failed - 1} before it took effect)"))
            else:
                assert not failed
                # A text that ends on a query gives its rows, and counts them.
                assert cursor.rowcount == (1 if text.endswith("SELECT 1") else changed)
        if then != "close":
            getattr(connection, then)()
        connection.close()
        kept.append(shippers(path))
    assert kept[1] == kept[0]
    assert_checks_clean(path)


@pytest.mark.parametrize("text", [f"{add('y')}; {DUPLICATE}", f"SELECT 1; {add('y')}; {DUPLICATE}; {add('z')}"])
def test_a_transaction_a_text_opened_keeps_what_ran_before_its_failed_statement(tmp_path, text):
    """Autocommit off and nothing open: the text opens the transaction; a
    later statement of it fails, and the rows before it stay pending, as
    after executes of their own."""
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path), autocommit=False)
    with pytest.raises(access.OperationalError, match="statement 1 before it took effect|statements 1 to 2"):
        connection.cursor().execute(text)
    connection.commit()
    connection.close()
    assert shippers(path) == ORIGINAL + ["y"]


@pytest.mark.parametrize("text, rows", [
    ("PRAGMA query_only = 0; SELECT 2", [(2,)]),
    (f"{add('r')}; SELECT count(*) FROM Shippers WHERE CompanyName = 'r'", [(1,)]),
    ("SELECT 1; VALUES (3)", [(3,)]),
    ("SELECT 1; PRAGMA query_only = 0", None),
    ("SELECT 1; BEGIN", None),
])
def test_a_text_of_several_statements_gives_the_rows_of_its_last(tmp_path, text, rows):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(text)
    assert (cursor.fetchall() if cursor.description else None) == rows
    connection.rollback()
    connection.close()
    assert shippers(path).count("r") == text.count("VALUES ('r')")


def test_executemany_in_autocommit_is_all_or_nothing(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    rows = [(10, "a"), (11, "b"), (1, "duplicate"), (12, "c")]
    with pytest.raises(access.OperationalError):
        cursor.executemany("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (?, ?)", rows)
    # A failing statement of several rows inside the batch leaves nothing either.
    with pytest.raises(access.OperationalError):
        cursor.executemany(failing_insert("Shippers", "ShipperID", "CompanyName"), [(), ()])
    connection.close()
    assert path.read_bytes() == before
    connection = access.connect(Database=str(path))
    connection.cursor().executemany("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (?, ?)", rows[:2])
    connection.close()
    assert shippers(path) == ORIGINAL + ["a", "b"]
    assert_checks_clean(path)


def test_executemany_inside_a_transaction_is_undone_whole_when_a_row_fails(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    insert(cursor, "earlier")
    rows = [(20, "a"), (21, "b"), (20, "duplicate"), (22, "c")]
    with pytest.raises(access.OperationalError):
        cursor.executemany("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (?, ?)", rows)
    cursor.execute("SELECT CompanyName FROM Shippers ORDER BY ShipperID")
    assert [name for (name,) in cursor.fetchall()] == ORIGINAL + ["earlier"]
    # The transaction goes on: a batch after the failed one, then the commit.
    cursor.executemany("INSERT INTO Shippers (ShipperID, CompanyName) VALUES (?, ?)", [(30, "d"), (31, "e")])
    connection.commit()
    connection.close()
    assert shippers(path) == ORIGINAL + ["earlier", "d", "e"]
    assert_checks_clean(path)


# A large insert into a table with a key and text columns: keys in scattered
# order (pages split all over each index), a failing statement of many rows
# in the middle of the transaction (on pages the transaction changed
# before), and the file then checked by every reader.
LARGE = [
    pytest.param("ace14-table1.accdb", "Table1", "ID", "Data", lambda i: 10_000 + i,
                 "900000 + x", None, id="ace-long-key"),
    pytest.param(NORTHWIND, "Customers", "CustomerID", "CompanyName", lambda i: f"{i:05d}",
                 "'9' || substr('0000' || x, -4)", "City", id="jet3-text-keys"),
]


@pytest.mark.parametrize("name, table, key, text, key_of, failing_key, other", LARGE)
def test_a_large_insert_reads_back_everywhere(tmp_path, name, table, key, text, key_of, failing_key, other):
    path = copy_of(tmp_path, name)
    original = rows_of(path, f"SELECT [{key}], [{text}] FROM [{table}]")
    count, first = 50_000, 2_000
    order = [(i * 7919) % count for i in range(count)]  # a permutation: 7919 is prime
    rows = [(key_of(i), f"company {i}") for i in order]
    names = f"[{key}], [{text}]" + (f", [{other}]" if other else "")
    marks = "?, ?" + (", ?" if other else "")
    params = [r + ((f"city {i % 97}",) if other else ()) for i, r in zip(order, rows)]

    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.executemany(f"INSERT INTO [{table}] ({names}) VALUES ({marks})", params[:first])
    # Some rows (on the last data page, or on many new ones), then one whose
    # key is there already: nothing of the statement stays, and the rows
    # after it go on from the pages as they were.
    at = first
    for size in (3, 3000):
        with pytest.raises(access.OperationalError) as e:
            cursor.execute(f"WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < {size}) "
                           f"INSERT INTO [{table}] ([{key}], [{text}]) SELECT {failing_key}, 'failed' FROM n "
                           f"UNION ALL SELECT ?, 'duplicate'", (rows[first // 2][0],))
        assert e.value.error_code == "19"
        cursor.execute(f"SELECT count(*) FROM [{table}]")
        assert cursor.fetchone() == (len(original) + at,)
        cursor.executemany(f"INSERT INTO [{table}] ({names}) VALUES ({marks})", params[at:at + 10])
        at += 10
    cursor.executemany(f"INSERT INTO [{table}] ({names}) VALUES ({marks})", params[at:])
    connection.commit()
    connection.close()

    expected = sorted(original + rows)
    assert sorted(rows_of(path, f"SELECT [{key}], [{text}] FROM [{table}]")) == expected
    connection = access.connect(Database=str(path), ReadOnly=True)
    cursor = connection.cursor()
    for k, t in rows[::997]:
        cursor.execute(f"SELECT [{text}] FROM [{table}] WHERE [{key}] = ?", (k,))
        assert cursor.fetchall() == [(t,)]
    if other:
        city = params[5][2]
        cursor.execute(f"SELECT count(*) FROM [{table}] WHERE [{other}] = ?", (city,))
        assert cursor.fetchone() == (sum(p[2] == city for p in params),)
    connection.close()
    assert_checks_clean(path)
    if HAVE_MDBTOOLS:
        columns, exported = mdb_rows(path, table)
        at, text_at = columns.index(key), columns.index(text)
        assert sorted((r[at][0], r[text_at][0]) for r in exported) == sorted((str(k), t) for k, t in expected)


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_key_range_deletes_and_updates_leave_the_rows_of_a_plain_copy_and_a_clean_file(tmp_path, name, table, key,
                                                                                     text):
    """DELETEs and UPDATEs of key ranges over many index pages (keys that
    move too; one statement each, in one transaction, then another after a
    rollback):
    the rows are a plain sqlite3 copy's, jet-check finds the file clean and
    mdb-export reads the same rows."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)")
    cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}]")
    lite.executemany("INSERT INTO t VALUES (?, ?)", [tuple(r) for r in cursor.fetchall()])
    rows = [(1000 + i, f"row {i:05d}") for i in range(4000)]
    cursor.executemany(f"INSERT INTO [{table}] ([{key}], [{text}]) VALUES (?, ?)", rows)
    lite.executemany("INSERT INTO t VALUES (?, ?)", rows)
    connection.commit()
    statements = [
        (f"DELETE FROM [{table}] WHERE [{key}] >= ? AND [{key}] < ?", "DELETE FROM t WHERE k >= ? AND k < ?",
         (1500, 2700)),
        (f"UPDATE [{table}] SET [{text}] = ? WHERE [{key}] >= ? AND [{key}] < ?",
         "UPDATE t SET v = ? WHERE k >= ? AND k < ?", ("changed", 2000, 3500)),
        (f"DELETE FROM [{table}] WHERE [{key}] > ? AND [{key}] <= ?", "DELETE FROM t WHERE k > ? AND k <= ?",
         (3400, 3600)),
        # Keys that move: their old entries leave whole index pages.
        (f"UPDATE [{table}] SET [{key}] = [{key}] + ? WHERE [{key}] >= ? AND [{key}] < ?",
         "UPDATE t SET k = k + ? WHERE k >= ? AND k < ?", (10000, 3600, 4600)),
    ]
    # Taken back first, then made and committed.
    for ours, theirs, params in statements:
        cursor.execute(ours, params)
    connection.rollback()
    for ours, theirs, params in statements:
        cursor.execute(ours, params)
        lite.execute(theirs, params)
    connection.commit()
    cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}]")
    expected = sorted(lite.execute("SELECT k, v FROM t").fetchall())
    assert sorted(tuple(r) for r in cursor.fetchall()) == expected
    connection.close()
    lite.close()
    assert_file_holds(path, table, key, text, expected)


@pytest.mark.parametrize("name, table, key, text", KEYED)
@pytest.mark.parametrize("spacing", [149, 1009])
def test_a_range_delete_keeps_the_rows_it_spares_and_their_index_entries(tmp_path, name, table, key, text, spacing):
    """A DELETE of a long key range that spares a row every `spacing` keys:
    index pages between spared rows go whole, a page that starts with rows
    to go and holds a spared one keeps it. The rows found by the index and
    by a scan are a plain copy's, before and after the commit, and the file
    is clean."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}]")
    rows = sorted(tuple(r) for r in cursor.fetchall())
    added = [(1000 + i, f"row {i}") for i in range(12000)]
    cursor.executemany(f"INSERT INTO [{table}] ([{key}], [{text}]) VALUES (?, ?)", added)
    connection.commit()
    # A connection of its own, whose index pages are read as the delete
    # needs them.
    connection.close()
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    low, high = 1500, 12500
    cursor.execute(f"DELETE FROM [{table}] WHERE [{key}] >= ? AND [{key}] < ? AND [{key}] % ? <> 0",
                   (low, high, spacing))
    expected = sorted(rows + [r for r in added if not low <= r[0] < high or r[0] % spacing == 0])
    by_index = f"SELECT [{key}], [{text}] FROM [{table}] WHERE [{key}] >= ? ORDER BY [{key}]"
    by_scan = f"SELECT [{key}], [{text}] FROM [{table}] WHERE +[{key}] >= ?"
    for sql in (by_index, by_scan):
        cursor.execute(sql, (-2**31,))
        assert sorted(tuple(r) for r in cursor.fetchall()) == expected, sql
    connection.commit()
    connection.close()
    assert_file_holds(path, table, key, text, expected)


def test_deletes_of_many_rows_leave_the_rows_of_a_plain_copy(tmp_path):
    """A statement's deletes are carried out together: more rows than one
    batch takes, by a key range and by a text condition (rows reached out
    of key order), in a table with two indexes, memo values on pages of
    their own and inline, and rows an update moved. After each statement
    the rows, read inside the transaction, are a plain sqlite3 copy's; a
    rollback takes everything back; the committed file is clean for
    jet-check and mdb-export reads the same rows."""
    path = copy_of(tmp_path, "ace14-names.accdb")
    before = path.read_bytes()
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE keyed (id INTEGER PRIMARY KEY, code TEXT, memo TEXT)")
    cursor.execute("SELECT id, code, memo FROM keyed")
    lite.executemany("INSERT INTO keyed VALUES (?, ?, ?)", [tuple(r) for r in cursor.fetchall()])

    def memo(i):
        return None if i % 7 == 0 else ("long " * 1000 if i % 500 == 1 else f"m{i}")

    statements = [
        ("INSERT INTO keyed (id, code, flag, memo) VALUES (?, ?, 0, ?)",
         "INSERT INTO keyed VALUES (?, ?, ?)",
         [(10000 + i, f"c{i:06d}", memo(i)) for i in range(20000)]),
        # Rows that grow move to other pages.
        ("UPDATE keyed SET memo = ? WHERE id >= ? AND id < ?", None, ("grown " * 100, 10000, 10300)),
        ("DELETE FROM keyed WHERE id >= ? AND id < ?", None, (10100, 28000)),
        ("DELETE FROM keyed WHERE code LIKE ?", None, ("c%5",)),
    ]

    def run_all(check):
        for ours, theirs, params in statements:
            if isinstance(params, list):
                cursor.executemany(ours, params)
                if check:
                    lite.executemany(theirs, params)
            else:
                cursor.execute(ours, params)
                if check:
                    lite.execute(ours, params)
            if check:
                cursor.execute("SELECT id, code, memo FROM keyed ORDER BY id")
                assert cursor.fetchall() == lite.execute("SELECT * FROM keyed ORDER BY id").fetchall(), ours

    run_all(False)
    connection.rollback()
    connection.close()
    assert path.read_bytes() == before
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    run_all(True)
    connection.commit()
    connection.close()
    expected = lite.execute("SELECT id, code FROM keyed ORDER BY id").fetchall()
    assert len(expected) < 2000
    assert_checks_clean(path)
    if HAVE_MDBTOOLS:
        header, exported = mdb_rows(path, "keyed")
        k, c = header.index("id"), header.index("code")
        assert sorted((int(r[k][0]), r[c][0]) for r in exported) == expected


def insert_children(path, parents, count):
    """Table2 rows with those ids and `count` Table1 rows referring to each
    (Table1.otherfk1 -> Table2.id cascades deletes), in autocommit batches
    of 100; texts of four lengths, so that the index pages over them fill
    unevenly."""
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.executemany("INSERT INTO Table2 (id, data) VALUES (?, 'parent')", [(p,) for p in parents])
    rows = [(100000 + k * count + i, parent, 10, f"child {i} " + "abcdefghij" * (i % 4), i)
            for k, parent in enumerate(parents) for i in range(count)]
    for start in range(0, len(rows), 100):
        cursor.executemany("INSERT INTO Table1 (id, otherfk1, otherfk2, data, otherfk3) VALUES (?, ?, ?, ?, ?)",
                           rows[start:start + 100])
    connection.close()


@pytest.mark.parametrize("parents, count", [((777777,), n) for n in (600, 700, 800, 900, 1000, 1100)] +
                         [((777777, 777778), 700)])
def test_a_cascading_delete_of_many_children(tmp_path, parents, count):
    """Deleting a parent deletes its children row by row inside the
    parent's row: some of the children's index changes stay within their
    pages, until one empties a page. The changes made so far are then taken
    back, the earlier rows' pages written, and the changes made again; each
    must come back to the leaf it left (an entry taken from the end of a
    leaf does not belong to the next leaf, which may be full)."""
    path = copy_of(tmp_path, "jet4-index.mdb")
    original = keyed_rows(path, "Table1", "id")
    insert_children(path, parents, count)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    marks = ", ".join("?" * len(parents))
    cursor.execute(f"SELECT rowid FROM Table2 WHERE id IN ({marks})", parents)
    rowids = [r for (r,) in cursor.fetchall()]
    cursor.execute(f"DELETE FROM Table2 WHERE rowid IN ({', '.join('?' * len(rowids))})", rowids)
    assert cursor.rowcount == len(parents)
    connection.close()
    assert rows_of(path, f"SELECT COUNT(*) FROM Table2 WHERE id IN ({marks})", parents) == [(0,)]
    # Through the index and by a scan.
    assert rows_of(path, f"SELECT COUNT(*) FROM Table1 WHERE otherfk1 IN ({marks})", parents) == [(0,)]
    assert rows_of(path, "SELECT COUNT(*) FROM Table1 WHERE id >= 100000 OR otherfk3 >= 0 AND +id >= 100000") \
        == [(0,)]
    assert keyed_rows(path, "Table1", "id") == original
    assert_checks_clean(path)


def stored_after_mark(text):
    """The bytes of a text that begins with U+FEFF, by the rule of the
    compressed form: FF FE, then runs of one byte a unit (units 1 to 255)
    and two bytes a unit (the others), a 0 byte between the runs."""
    data = text.encode("utf-16-le")
    out, wide = bytearray(b"\xff\xfe"), False
    for i in range(0, len(data), 2):
        unit = data[i] | data[i + 1] << 8
        if (unit > 0xFF) != wide:
            out.append(0)
            wide = not wide
        out += data[i:i + 2] if wide else data[i:i + 1]
    return bytes(out)


@pytest.mark.parametrize("name, table, key, column, other, units", [
    ("ace14-table1.accdb", "Table1", "ID", "Data", None, 255),  # Short Text, compressed where it can be
    ("ace14-names.accdb", "Order Details", "ID", "Straße", None, 50),  # Short Text, never compressed
    ("ace12-sample.accdb", "Asset Items", "Warranty", "Comments", "Asset No", None),  # Long Text
])
def test_text_that_begins_with_a_byte_order_mark_reads_back_whole(tmp_path, name, table, key, column, other, units):
    """U+FEFF stored as the first unit would look like the mark of
    compressed text, and read back without it (or as other letters): such
    text is stored in the compressed form, in every column, switching
    between one-byte and two-byte runs as every reader of the form reads
    them; text that form cannot hold is refused."""
    path = copy_of(tmp_path, name)
    marked = [
        "\ufeffabc",  # units 1 to 127 after it
        "\ufeff\u00e9\u00ff\u0080 \u00e0",  # 128 to 255
        "\ufeff", "\ufeff\ufeff",
        "\ufeff\u6261\u6463",  # two-byte units without a 0 byte (61 62 63 64 would be "abcd")
        "\ufeff\u4e2d\u6587 x\u00e9\u4e2d",  # runs of both kinds in turn
        "\ufeff\U0001F601 ok",  # a surrogate pair, D83D DE01
    ]
    if units is None:
        marked.append("\ufeff" + "ab" * 600 + "\u4e2d")  # over 1,024 units: still the compressed form
    texts = marked + ["x\ufeff\u6261", "x\u0100", "\U0001F600x"]  # no mark: stored plain
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    # Another column of the row takes a value of its own where it must.
    names, marks = (f"[{key}], [{column}]", "?, ?") if not other else (f"[{key}], [{column}], [{other}]", "?, ?, ?")

    def insert(n, text):
        cursor.execute(f"INSERT INTO [{table}] ({names}) VALUES ({marks})", (n, text) + ((f"Z{n}",) if other else ()))

    for i, text in enumerate(texts):
        insert(9000 + i, text)
    refused = [("\ufeff\u4e00", "4E00"), ("\ufeffab\u0100", "0100"), ("\ufeffa\x00b", "0000"),
               ("\ufeff\U00010000", "D800"), ("\ufeffx\U0001F600", "DE00")]  # pairs D800 DC00, D83D DE00
    for i, (text, unit) in enumerate(refused):
        with pytest.raises(access.Error, match=f"begins with U\\+FEFF and holds U\\+{unit}, which"):
            insert(9100 + i, text)
    if units is not None:
        # As many units as the column holds, but more bytes in that form.
        text = "\ufeff" + "a\u4e2d" * ((units - 1) // 2)
        size = len(stored_after_mark(text))
        with pytest.raises(access.Error, match=f"takes {size} bytes in the form that keeps it, more than the "
                                               f"column's {2 * units}"):
            insert(9200, text)
    connection.close()
    assert rows_of(path, f"SELECT [{column}] FROM [{table}] WHERE [{key}] >= 9000 ORDER BY [{key}]") == \
        [(t,) for t in texts]
    stored = path.read_bytes()
    for text in marked:
        assert stored_after_mark(text) in stored, ascii(text)
    assert_checks_clean(path)
    if HAVE_MDBTOOLS:
        header, exported = mdb_rows(path, table)
        k, c = header.index(key), header.index(column)
        # (mdbtools prints a character outside the Basic Multilingual Plane as "??".)
        astral = re.compile("[\U00010000-\U0010FFFF]")
        assert sorted(r[c][0] for r in exported if int(r[k][0]) >= 9000) == sorted(astral.sub("??", t) for t in texts)
