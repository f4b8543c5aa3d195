"""One UPDATE, carried out two ways, writes one file.

In autocommit an UPDATE whose rows may be gathered is checked row by row and
written together at the statement's end; inside BEGIN ... COMMIT every row
is written as it comes. Both plan each row's update the same way (its
checks, which columns change, the row's new bytes), so the same statement
on two copies of a file must give the same rowcount or the same error, and
files equal byte for byte, which pass jet-check. Each case runs its
statements in order; a refused statement leaves the file as it was on
both."""

import datetime
import json
import os
import random
import sqlite3

import pytest

import access
from crosscheck import HAVE_MDBTOOLS, NULL, assert_checks_clean, mdb_rows, run
from test_writes import copy_of, rows_of

NORTHWIND = "jet3-northwind.mdb"
CODES3 = "jet3-indexcodes.mdb"
PROPS4 = "jet4-indexprops.mdb"
GOODS = "jet4-queries.mdb"
DATES4 = "jet4-datetest.mdb"
INDEX4 = "jet4-index.mdb"
ASSETS = "ace12-sample.accdb"
NAMES = "ace14-names.accdb"
INDEX14 = "ace14-index.accdb"
EXTDATE = "ace17-extdate.accdb"
QUERIES3 = "jet4-queries3.mdb"
BIGINDEX = "ace14-bigindex.accdb"

# (file, statements, what each gives: its rowcount, or a part of its error)
CASES = [
    # Jet 3
    pytest.param(NORTHWIND, ["UPDATE Employees SET Title = Title || ' (a)'"], [9], id="jet3-text-grown"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET Title = substr(Title, 1, 5) WHERE EmployeeID > 3"], [6],
                 id="jet3-text-shrunk"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET Title = Title || ' for the whole of the northern sales region'"],
                 ["wrong length"], id="jet3-text-too-long"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET Notes = 'Short note.' WHERE EmployeeID <= 4"], [4],
                 id="jet3-memo"),
    pytest.param(NORTHWIND, ["UPDATE Products SET UnitPrice = UnitPrice * 2, UnitsInStock = UnitsInStock + 1 "
                             "WHERE ProductID < 40"], [39], id="jet3-number"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET Region = NULL WHERE EmployeeID % 2 = 0",
                             "UPDATE Employees SET Region = 'North' WHERE Region IS NULL"], [4, None],
                 id="jet3-null-set-cleared"),
    pytest.param(NORTHWIND, ["UPDATE Customers SET City = upper(City) WHERE CustomerID < 'M'"], [48],
                 id="jet3-indexed"),
    pytest.param(NORTHWIND, ["UPDATE Categories SET CategoryName = 'Beverages' WHERE CategoryID = 2"],
                 ["uniqueness"], id="jet3-unique"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET FirstName = CASE WHEN EmployeeID = 6 THEN NULL "
                             "ELSE FirstName || 'x' END WHERE EmployeeID >= 3"], ["required column"],
                 id="jet3-required"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET FirstName = '' WHERE EmployeeID = 3"], ["Zero length"],
                 id="jet3-zero-length"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET Title = Title, City = City"], [9], id="jet3-no-change"),
    # Rows holding U+FFFD (a byte the code page leaves undefined): the text
    # cannot be stored, which is said before its index key is built.
    pytest.param(CODES3, ["UPDATE Table1 SET data = data || 'z'"], ['Text for column "data" holds characters that '
                                                                    "code page 1252 cannot store"],
                 id="jet3-text-code-page"),
    pytest.param(NORTHWIND, ["UPDATE Employees SET HireDate = '1999-12-31 23:59:59' WHERE EmployeeID BETWEEN 2 AND 6"],
                 [5], id="jet3-date"),
    # Index entries: many rows to one key of a non-unique index (its leaves
    # split among equal keys), a key moved across leaves, and the later
    # column of a two-column key (ascending and descending), also where
    # the index ignores rows whose key columns are all Null.
    pytest.param(NORTHWIND, ["UPDATE Orders SET ShipPostalCode = 'x' WHERE OrderID BETWEEN 10300 AND 10340"], [41],
                 id="jet3-index-one-key-range"),
    pytest.param(NORTHWIND, ["UPDATE Orders SET OrderDate = '1996-07-04' WHERE OrderID < 10700",
                             "UPDATE Orders SET ShipPostalCode = 'same' WHERE OrderID % 3 = 0"], [452, 277],
                 id="jet3-index-many-equal-keys"),
    pytest.param(NORTHWIND, ["UPDATE Orders SET ShippedDate = OrderDate + 4000 WHERE OrderID % 2 = 1"], [415],
                 id="jet3-index-keys-moved"),
    pytest.param(CODES3, ["UPDATE Table12 SET data2 = data2 + 1000 WHERE data1 IS NOT NULL",
                          "UPDATE Table12_desc_desc SET data2 = -data2",
                          "UPDATE Table12_asc_desc SET data2 = NULL WHERE data2 < 0"], [None, None, None],
                 id="jet3-index-second-column"),
    pytest.param(PROPS4, ["UPDATE TableIgnoreNulls2 SET data2 = NULL WHERE data1 IS NULL",
                          "UPDATE TableIgnoreNulls2 SET data2 = 5 WHERE data2 IS NULL OR data2 > 0"], [None, None],
                 id="jet4-index-second-column-ignoring-nulls"),
    # Jet 4
    pytest.param(GOODS, ["UPDATE Goods SET Kind = Kind || ' and garden' WHERE ID % 2 = 1"], [4], id="jet4-text-grown"),
    pytest.param(GOODS, ["UPDATE Goods SET Title = substr(Title, 1, 2)"], [8], id="jet4-text-shrunk"),
    pytest.param(DATES4, ["UPDATE DateTest SET LongTextCol = LongTextCol || ' and more' WHERE IDCol < 4"], [3],
                 id="jet4-memo"),
    pytest.param(GOODS, ["UPDATE Goods SET Cost = Cost + 1, Units = Units * 3, Ratio = -Ratio"], [8],
                 id="jet4-number"),
    pytest.param(GOODS, ["UPDATE Goods SET Memo = NULL WHERE ID < 5",
                         "UPDATE Goods SET Memo = 'again' WHERE Memo IS NULL"], [4, None], id="jet4-null-set-cleared"),
    pytest.param(INDEX4, ["UPDATE Table1 SET data = data || '!'", "UPDATE Table2 SET data = 'x' || data"], [4, 3],
                 id="jet4-indexed"),
    pytest.param(INDEX4, ["UPDATE Table2 SET id = 1 WHERE id = 2"], ["violates"], id="jet4-unique"),
    pytest.param(GOODS, ["UPDATE Goods SET Active = NOT Active, Title = Title"], [8], id="jet4-yes-no"),
    pytest.param(GOODS, ["UPDATE Goods SET Title = Title, Cost = Cost, Made = Made"], [8], id="jet4-no-change"),
    pytest.param(GOODS, ["UPDATE Goods SET Made = '2024-02-29 12:30:00' WHERE ID > 4"], [4], id="jet4-date"),
    # ACE
    pytest.param(ASSETS, ["UPDATE [Asset Items] SET Description = Description || ' with its manual'"], [65],
                 id="ace-text-grown"),
    pytest.param(ASSETS, ["UPDATE [Asset Items] SET Make = substr(Make, 1, 3) WHERE Warranty > 6"], [None],
                 id="ace-text-shrunk"),
    pytest.param(NAMES, ["UPDATE keyed SET memo = 'memo ' || id"], [2], id="ace-memo"),
    pytest.param(ASSETS, ["UPDATE [Asset Items] SET Cost = Cost * 1.5, Warranty = Warranty + 1"], [65],
                 id="ace-number"),
    pytest.param(ASSETS, ["UPDATE [Asset Items] SET [Serial No] = NULL WHERE Warranty > 6",
                          "UPDATE [Asset Items] SET [Serial No] = 'none' WHERE [Serial No] IS NULL"], [None, None],
                 id="ace-null-set-cleared"),
    pytest.param(INDEX14, ["UPDATE Table1 SET data = data || '!'", "UPDATE Table2 SET data = 'x' || data"], [4, 3],
                 id="ace-indexed"),
    pytest.param(NAMES, ["UPDATE keyed SET code = 'A' WHERE id = 2"], ["uniqueness"], id="ace-unique"),
    pytest.param(NAMES, ["UPDATE keyed SET amount = amount + 1, flag = NOT flag"], [2], id="ace-number-yes-no"),
    pytest.param(ASSETS, ["UPDATE [Asset Items] SET Make = Make, Acquired = Acquired"], [65], id="ace-no-change"),
    pytest.param(ASSETS, ["UPDATE [Asset Items] SET Acquired = '2001-02-03 04:05:06' WHERE Warranty > 6"], [None],
                 id="ace-date"),
]


def outcomes(path, statements, transaction):
    """Runs the statements on the file, each in autocommit or inside BEGIN
    ... COMMIT; what each gave (its rowcount, or its error's class and
    message)."""
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    result = []
    try:
        for sql in statements:
            if transaction:
                cursor.execute("BEGIN")
            try:
                cursor.execute(sql)
                result.append(cursor.rowcount)
            except access.Error as e:
                result.append((type(e).__name__, str(e)))
            if transaction:
                cursor.execute("COMMIT")
    finally:
        connection.close()
    return result


@pytest.mark.parametrize("name, statements, expected", CASES)
def test_an_update_gathered_and_one_row_by_row_write_the_same_file(tmp_path, name, statements, expected):
    gathered = copy_of(tmp_path, name, "gathered-" + name)
    by_row = copy_of(tmp_path, name, "by-row-" + name)
    original = gathered.read_bytes()

    got = outcomes(gathered, statements, transaction=False)
    assert outcomes(by_row, statements, transaction=True) == got
    for outcome, wanted in zip(got, expected):
        if isinstance(wanted, str):
            assert isinstance(outcome, tuple) and wanted in outcome[1], (outcome, wanted)
        else:
            assert isinstance(outcome, int) and outcome > 0 and wanted in (None, outcome), (outcome, wanted)
    assert gathered.read_bytes() == by_row.read_bytes()
    if all(isinstance(w, str) for w in expected):
        assert gathered.read_bytes() == original
    assert_checks_clean(gathered)
    assert_checks_clean(by_row)


# Many rows of a larger table whose entries move in one statement, each
# compared as above: keys moved down and up across several leaves (pages
# split and emptied within one batch of gathered rows), many rows to a few
# keys, Nulls set and cleared, also in an index that leaves out the rows
# whose key columns are all Null; some rows of a statement grow past their
# place and are written one by one among the gathered ones. Afterwards a
# search through each index finds every row by its value.
ORDERS_START = datetime.datetime(1997, 1, 1)


def orders(count):
    """(OrderDate, ShipPostalCode, ShippedDate) of `count` new orders, spread in no order."""
    rows = []
    for k in range(count):
        date = ORDERS_START + datetime.timedelta(hours=k * 7919 % (400 * 24))
        code = None if k % 13 == 0 else f"{k * 104729 % 100000:05d}"
        shipped = None if k % 6 == 0 else date + datetime.timedelta(days=k % 30)
        rows.append((date, code, shipped))
    return rows


def ignore_nulls_rows(count):
    """(row, data1, data2) of `count` new rows of TableIgnoreNulls2 (DataIndex on data1, data2 ignores Nulls)."""
    return [(f"r{k:04d}", None if k % 4 == 0 else f"text {k * 37 % 500:03d}",
             None if k % 6 == 0 else k * 7919 % 2000 - 1000) for k in range(count)]


MOVES = [
    pytest.param(NORTHWIND, "Orders", "OrderID", ["OrderDate", "ShipPostalCode", "ShippedDate"], orders(2000), [
        "UPDATE Orders SET OrderDate = datetime(OrderDate, ((OrderID * 7919) % 301 - 150) || ' days'), "
        "ShipPostalCode = printf('%05d', (OrderID * 104729) % 100000) WHERE OrderID % 5 <> 0",
        "UPDATE Orders SET OrderDate = datetime('1998-02-01', (OrderID % 7) || ' days'), "
        "ShipPostalCode = printf('P%02d', OrderID % 11)",
        "UPDATE Orders SET ShippedDate = CASE WHEN OrderID % 5 = 0 THEN NULL "
        "ELSE datetime(OrderDate, (OrderID % 40) || ' days') END, "
        "ShipPostalCode = CASE WHEN OrderID % 7 = 0 THEN NULL ELSE ShipPostalCode END, "
        "OrderDate = datetime(OrderDate, (200 - (OrderID * 31) % 400) || ' hours')",
    ], id="jet3-orders"),
    pytest.param(PROPS4, "TableIgnoreNulls2", "row", ["row", "data1", "data2"], ignore_nulls_rows(2000), [
        "UPDATE TableIgnoreNulls2 SET data1 = NULL, data2 = NULL WHERE data1 < 'text 250'",
        "UPDATE TableIgnoreNulls2 SET data2 = (CAST(substr([row], 2) AS INTEGER) * 37) % 1000 - 500 "
        "WHERE data1 IS NULL AND [row] LIKE 'r%'",
        "UPDATE TableIgnoreNulls2 SET data1 = printf('text %03d', (CAST(substr([row], 2) AS INTEGER) * 11) % 500) "
        "WHERE data1 IS NOT NULL OR data2 > 0",
    ], id="jet4-ignoring-nulls"),
]


def filled_copy(tmp_path, name, table, columns, rows):
    """A copy of the file with the rows added to the table (executemany, one commit)."""
    path = copy_of(tmp_path, name, "filled-" + name)
    connection = access.connect(Database=str(path), autocommit=False)
    names = ", ".join(f"[{c}]" for c in columns)
    connection.cursor().executemany(f"INSERT INTO {table} ({names}) VALUES ({', '.join('?' for _ in columns)})",
                                    rows)
    connection.commit()
    connection.close()
    return path


def assert_searches_find_every_row(path, table, key, columns):
    """For each column (each has an index), each value found through `col = ?` gives exactly the rows that
    hold it, and the rows of a Null through `col IS NULL`; mdb-export reads the same rows."""
    connection = access.connect(Database=str(path), ReadOnly=True)
    cursor = connection.cursor()
    names = ", ".join(f"[{c}]" for c in columns)
    cursor.execute(f"SELECT [{key}], {names} FROM {table}")
    rows = {r[0]: tuple(r[1:]) for r in cursor.fetchall()}
    for at, column in enumerate(columns):
        holders = {}
        for k, values in rows.items():
            holders.setdefault(values[at], []).append(k)
        for value, keys in holders.items():
            if value is None:
                cursor.execute(f"SELECT [{key}] FROM {table} WHERE [{column}] IS NULL")
            else:
                cursor.execute(f"SELECT [{key}] FROM {table} WHERE [{column}] = ?", (value,))
            assert sorted(r[0] for r in cursor.fetchall()) == sorted(keys), (column, value)
    connection.close()
    if HAVE_MDBTOOLS:
        header, exported = mdb_rows(path, table)
        at = [header.index(c) for c in [key, *columns]]

        def text(value):
            if value is None:
                return NULL
            return value.strftime("%Y-%m-%d %H:%M:%S") if isinstance(value, datetime.datetime) else str(value)
        assert sorted(tuple(row[i][0] for i in at) for row in exported) == \
            sorted((str(k), *(text(v) for v in values)) for k, values in rows.items())


@pytest.mark.parametrize("name, table, key, columns, rows, statements", MOVES)
def test_many_rows_moving_their_entries_write_the_same_file_both_ways(tmp_path, name, table, key, columns, rows,
                                                                     statements):
    filled = filled_copy(tmp_path, name, table, columns, rows)
    gathered, by_row = tmp_path / ("gathered-" + name), tmp_path / ("by-row-" + name)
    gathered.write_bytes(filled.read_bytes())
    by_row.write_bytes(filled.read_bytes())

    got = outcomes(gathered, statements, transaction=False)
    assert outcomes(by_row, statements, transaction=True) == got
    assert all(isinstance(outcome, int) and outcome > 0 for outcome in got), got
    assert gathered.read_bytes() == by_row.read_bytes()
    assert_checks_clean(gathered)
    assert_searches_find_every_row(gathered, table, key, columns)


def test_a_key_moving_update_compares_the_usage_maps_its_indexes_keep(tmp_path):
    """8,000 orders whose postal codes all move: the index on the code
    splits and empties pages row after row, and each settle takes up the
    usage map the index kept from the one before. Debug builds (the
    sanitizer run) compare that kept map with the map as read now where a
    settle takes it up (a map changed meanwhile by anything but the index's
    own settles fails the statement): the comparisons are counted, and a
    comparison that never runs, or meets no page, would catch nothing."""
    counts = getattr(access, "_cache_check_counts", None)
    if counts is None and "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.fail("the sanitizer build of the module is a debug build: it has _cache_check_counts")
    path = filled_copy(tmp_path, NORTHWIND, "Orders", ["OrderDate", "ShipPostalCode", "ShippedDate"], orders(8000))
    before = counts() if counts else None
    connection = access.connect(Database=str(path), autocommit=False)
    try:
        cursor = connection.cursor()
        cursor.execute("UPDATE Orders SET ShipPostalCode = printf('%05d', (OrderID * 7) % 100000)")
        assert cursor.rowcount == 8830
        connection.commit()
        cursor.execute("SELECT OrderID, ShipPostalCode FROM Orders")
        moved = cursor.fetchall()
        assert all(code == f"{key * 7 % 100000:05d}" for key, code in moved)
        for key, code in moved[::997]:
            cursor.execute("SELECT OrderID FROM Orders WHERE ShipPostalCode = ?", (code,))
            assert key in [r[0] for r in cursor.fetchall()], code
    finally:
        connection.close()
    if counts:
        after = counts()
        maps = after["kept_maps"] - before["kept_maps"]
        pages = after["kept_map_pages"] - before["kept_map_pages"]
        assert maps > 0 and pages >= maps, (maps, pages)
    assert_checks_clean(path)


# Range updates of an indexed text column that give many rows one key (its
# leaves hold many entries, each stored without the prefix they share), then
# move some of them to a key before it: a row's new key may fall on the
# first place of such a leaf, which then splits, where the row's old entry
# was the last of the leaf before.
# Each statement runs alone in autocommit and all together in a connection
# transaction, in BEGIN ... COMMIT, under a savepoint released (inside
# BEGIN, and as the transaction itself), which must all write one file;
# rolled back to, the savepoint leaves the file as it was. A table given
# rows holds those alone, and its ranges are of row positions in stored
# order (rowid).
def long_keys(width):
    return ("L58" * 100)[:width]


SPLITS = [
    pytest.param(CODES3, "Table14", "data", None, [
        (long_keys(255), 489626271819, 493921239042),
        ("g" * 120, 485331304524, 489626271853),
    ], id="jet3"),
    pytest.param(QUERIES3, "People", "Name", [(100000 + k, f"a{k:05d}") for k in range(2000)], [
        ("M" * 10, 209, 1709), ("g" * 50, 185, 685), ("Q" * 24 + "a", 1143, 1999),
    ], id="jet4"),
    pytest.param(BIGINDEX, "Table1", "col1", [(f"a{k:05d}", f"r{k:05d}") for k in range(2000)], [
        ("M" * 10, 209, 1709), ("g" * 255, 185, 685), ("Q" * 127 + "a", 1143, 1999),
    ], id="ace"),
]


# How the statements run: the SQL around them, and whether they are kept.
PATHS = {
    "autocommit": ([], [], True),
    "connection-transaction": (None, None, True),
    "begin": (["BEGIN"], ["COMMIT"], True),
    "savepoint-released": (["BEGIN", "SAVEPOINT s"], ["RELEASE s", "COMMIT"], True),
    "savepoint-as-transaction": (["SAVEPOINT s"], ["RELEASE s"], True),
    "savepoint-rolled-back": (["BEGIN", "SAVEPOINT s"], ["ROLLBACK TO s", "COMMIT"], False),
}


def run_on_path(path, statements, how):
    """Runs the statements on the file the way `how` names; their rowcounts."""
    before, after, _ = PATHS[how]
    connection = access.connect(Database=str(path), autocommit=before is not None)
    cursor = connection.cursor()
    counts = []
    try:
        for sql in before or []:
            cursor.execute(sql)
        for sql, params in statements:
            cursor.execute(sql, params)
            counts.append(cursor.rowcount)
        for sql in after or []:
            cursor.execute(sql)
        if before is None:
            connection.commit()
    finally:
        connection.close()
    return counts


@pytest.mark.parametrize("name, table, text, rows, changes", SPLITS)
def test_range_updates_splitting_index_pages_write_one_file_on_every_path(tmp_path, name, table, text, rows, changes):
    source = copy_of(tmp_path, name, "filled-" + name)
    statements = [(f"UPDATE [{table}] SET [{text}] = ? WHERE rowid BETWEEN ? AND ?", c) for c in changes]
    if rows:
        connection = access.connect(Database=str(source), autocommit=False)
        cursor = connection.cursor()
        cursor.execute(f"DELETE FROM [{table}]")
        cursor.executemany(f"INSERT INTO [{table}] VALUES (?, ?)", rows)
        connection.commit()
        cursor.execute(f"SELECT rowid FROM [{table}] ORDER BY rowid")
        ids = [r[0] for r in cursor.fetchall()]
        connection.close()
        statements = [(sql, (value, ids[a], ids[b])) for sql, (value, a, b) in statements]
    original = source.read_bytes()
    written, counts = {}, {}
    for how in PATHS:
        path = tmp_path / f"{how}-{name}"
        path.write_bytes(original)
        counts[how] = run_on_path(path, statements, how)
        written[how] = path.read_bytes()
    assert all(c > 0 for c in counts["autocommit"]), counts
    for how, (_, _, kept) in PATHS.items():
        assert counts[how] == counts["autocommit"], how
        assert written[how] == (written["autocommit"] if kept else original), how
    assert written["autocommit"] != original
    assert_checks_clean(tmp_path / f"autocommit-{name}")


@pytest.mark.parametrize("how", [how for how, (_, _, kept) in PATHS.items() if kept])
def test_text_the_code_page_cannot_store_is_refused_alike_on_every_path(tmp_path, how):
    path = copy_of(tmp_path, CODES3)
    original = path.read_bytes()
    with pytest.raises(access.Error, match='^Text for column "data" holds characters that code page 1252 cannot store'):
        run_on_path(path, [("UPDATE Table1 SET data = data || ?", ("z",))], how)
    assert path.read_bytes() == original


# A row whose text reads other than the text its index entries were keyed
# from (another engine's encoding, read back as other text): its entry is
# the one that points at the row, on every path. (file, table, the
# columns given, the rows added, the column and text planted and the byte
# it ends with instead, the statements, each run alone, and their
# rowcounts)
UNIQUE_KEYS = "jet4-uniqkeys.mdb"
DISAGREEING = [
    pytest.param(UNIQUE_KEYS, "Codes", ["Code", "Note"], [("plantaa1", "mark"), ("plantbb1", "mark")],
                 ("Code", "plantaa1", b"9"), [("DELETE FROM Codes WHERE Note = 'mark'", 2), ("DELETE FROM Codes", 12),
                        ("UPDATE Codes SET Code = Code || 'q' WHERE Note = 'mark'", 2)], id="jet4-primary-key"),
    pytest.param(NORTHWIND, "Customers", ["CustomerID", "CompanyName", "City"],
                 [("ZZZZ1", "one", "Qplantcity"), ("ZZZZ2", "two", "Qothercity")], ("City", "Qplantcity", b"X"),
                 [("UPDATE Customers SET City = 'q' WHERE CustomerID >= 'ZZZZ'", 2),
                  ("UPDATE Customers SET City = City || 'q' WHERE CustomerID >= 'ZZZZ'", 2),
                  ("UPDATE Customers SET CompanyName = 'n', City = NULL WHERE CustomerID >= 'ZZZZ'", 2)],
                 id="jet3-text-index"),
]


def planted_copy(tmp_path, name, table, columns, rows, text, last):
    """A copy of the file with the rows added, the stored text changed in its last byte."""
    path = filled_copy(tmp_path, name, table, columns, rows)
    data = bytearray(path.read_bytes())
    # Stored compressed (a byte a character) or as UTF-16.
    for encoding in ("latin-1", "utf-16-le"):
        try:
            stored = text.encode(encoding)
        except UnicodeEncodeError:
            continue
        at = data.find(stored)
        if at > 0:
            break
    assert at > 0 and data.find(stored, at + 1) < 0
    data[at:at + len(stored)] = (text[:-1] + last.decode()).encode(encoding)
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("name, table, columns, rows, planted, statements", DISAGREEING)
def test_a_row_whose_text_and_entry_disagree_is_written_alike_on_every_path(tmp_path, name, table, columns, rows,
                                                                           planted, statements):
    column, text, last = planted
    source = planted_copy(tmp_path, name, table, columns, rows, text, last)
    original = source.read_bytes()
    assert rows_of(source, f"SELECT count(*) FROM [{table}] WHERE +[{column}] = ?",
                   (text[:-1] + last.decode(),)) == [(1,)]
    for sql, count in statements:
        written = {}
        for how in [how for how, (_, _, kept) in PATHS.items() if kept]:
            path = tmp_path / f"{how}-{name}"
            path.write_bytes(original)
            assert run_on_path(path, [(sql, ())], how) == [count], (sql, how)
            written[how] = path.read_bytes()
        assert set(written.values()) == {written["autocommit"]}, sql
        assert written["autocommit"] != original
        assert_checks_clean(tmp_path / f"autocommit-{name}")


# Updates that change nothing SQL can see: dates Access stored finer than SQL
# reads them (a Date/Time one ulp below a whole second, a Date/Time Extended
# with its 100 ns digit) handed back as read keep their bytes, and their
# index keys.
NO_CHANGES = [
    pytest.param(EXTDATE, "UPDATE Table1 SET DateExt = DateExt", 9, id="ace-extended"),
    pytest.param(EXTDATE, "UPDATE Table1 SET DateExt = DateExt, DateNormal = DateNormal", 9, id="ace-both-dates"),
    pytest.param(EXTDATE, "UPDATE Table1 SET DateExt = '2021-06-14 22:45:12.345678' WHERE ID = 6", 1,
                 id="ace-extended-as-read"),
    pytest.param(CODES3, "UPDATE Table6 SET data = data", 23, id="jet3-dates"),
    pytest.param(CODES3, "UPDATE Table6 SET data = datetime(data)", 23, id="jet3-dates-as-text"),
    pytest.param(CODES3, "UPDATE Table6 SET data = '1899-12-30 00:00:30' WHERE data = '1899-12-30 00:00:30'", 2,
                 id="jet3-one-date-to-each-row"),
]


@pytest.mark.parametrize("how", ["autocommit", "connection-transaction", "begin"])
@pytest.mark.parametrize("name, sql, count", NO_CHANGES)
def test_an_update_that_changes_nothing_writes_nothing(tmp_path, name, sql, count, how):
    path = copy_of(tmp_path, name)
    original = path.read_bytes()
    assert run_on_path(path, [(sql, ())], how) == [count]
    assert path.read_bytes() == original


@pytest.mark.parametrize("how", ["autocommit", "connection-transaction", "begin"])
def test_one_date_given_to_many_rows_as_they_read_writes_nothing(tmp_path, how):
    # Rows whose 100 ns digit SQL does not see, each given the value they
    # read (the same for every row, as an UPDATE that sets a constant).
    stored = "2022-01-02 03:04:05.6789012"
    path = filled_copy(tmp_path, EXTDATE, "Table1", ["ID", "Field1", "DateExt"],
                       [(100 + k, f"row{100 + k}", stored) for k in range(40)])
    original = path.read_bytes()
    read = stored[:-1]
    assert run_on_path(path, [("UPDATE Table1 SET DateExt = ? WHERE DateExt = ?", (read, read))], how) == [40]
    assert path.read_bytes() == original


def test_a_date_changed_by_a_microsecond_is_written(tmp_path):
    path = copy_of(tmp_path, EXTDATE)
    original = path.read_bytes()
    assert run_on_path(path, [("UPDATE Table1 SET DateExt = ? WHERE ID = 6", ("2021-06-14 22:45:12.345679",))],
                       "begin") == [1]
    assert path.read_bytes() != original
    assert rows_of(path, "SELECT CAST(DateExt AS TEXT) FROM Table1 WHERE ID = 6") == [("2021-06-14 22:45:12.345679",)]


# Row 6 of ace17-extdate.accdb stores 2021-06-14 22:45:12.3456789. A text of
# seven fraction digits says the 100 ns digit and is stored as given, 0
# among them; a datetime or a text to the microsecond equal to what SQL
# reads keeps the stored digit. (value given, the text stored after)
SEVENTH_DIGITS = [
    pytest.param("2021-06-14 22:45:12.3456780", "2021-06-14 22:45:12.3456780", id="seven-digits-ending-0"),
    pytest.param("2021-06-14 22:45:12.3456781", "2021-06-14 22:45:12.3456781", id="seven-digits-ending-1"),
    pytest.param("2021-06-14 22:45:12.3456770", "2021-06-14 22:45:12.3456770", id="seven-digits-other-microsecond"),
    pytest.param("2021-06-14 22:45:12.34567800", "2021-06-14 22:45:12.3456780", id="eight-digits"),
    pytest.param("2021-06-14 22:45:12.3456789", "2021-06-14 22:45:12.3456789", id="seven-digits-as-stored"),
    pytest.param("2021-06-14 22:45:12.345678", "2021-06-14 22:45:12.3456789", id="six-digits-as-read"),
    pytest.param(datetime.datetime(2021, 6, 14, 22, 45, 12, 345678), "2021-06-14 22:45:12.3456789",
                 id="datetime-as-read"),
    pytest.param("2021-06-14 22:45:12.345677", "2021-06-14 22:45:12.3456770", id="six-digits-changed"),
]


@pytest.mark.parametrize("how", ["autocommit", "begin"])
@pytest.mark.parametrize("value, stored", SEVENTH_DIGITS)
def test_a_date_time_extended_given_to_100_ns_is_stored_as_given(tmp_path, value, stored, how):
    path = copy_of(tmp_path, EXTDATE)
    original = path.read_bytes()
    assert run_on_path(path, [("UPDATE Table1 SET DateExt = ? WHERE ID = 6", (value,))], how) == [1]
    dumped = {r[0]: r[2] for r in map(json.loads, run(path, "Table1").stdout.decode().splitlines()[1:])}
    assert dumped[6] == stored
    assert (path.read_bytes() == original) == (stored == "2021-06-14 22:45:12.3456789")
    assert_checks_clean(path)


# Keys moved by one within a wide range, onto the key the row before left:
# the statement reads its rows in key order, whatever their number and the
# order they were stored in, and gives sqlite3's outcome (a move onto a key
# not yet left is refused, and nothing is written).
KEY_TABLE = "ace14-table1.accdb"
KEY_SHIFTS = [
    pytest.param("UPDATE Table1 SET ID = ID - 1 WHERE ID >= 10000 AND ID < 15000", id="down-5000"),
    pytest.param("UPDATE Table1 SET ID = ID - 1 WHERE ID >= 10000", id="down-to-the-end"),
    pytest.param("UPDATE Table1 SET ID = ID + 1 WHERE ID >= 10000 AND ID < 15000", id="up-refused"),
]


@pytest.fixture(scope="module")
def scattered_keys(tmp_path_factory):
    """Table1 holding keys 2..20001 inserted in random order, but 9999; and its twin in sqlite3."""
    folder = tmp_path_factory.mktemp("keys")
    keys = list(range(2, 20002))
    random.Random(64).shuffle(keys)
    rows = [(k, f"row {k}") for k in keys if k != 9999]
    path = copy_of(folder, KEY_TABLE)
    refill(path, "Table1", "INSERT INTO Table1 (ID, Data) VALUES (?, ?)", rows)
    return path, rows


def refill(path, table, insert, rows):
    """The file's table emptied and given the rows by the INSERT, in one transaction."""
    connection = access.connect(Database=str(path), autocommit=False)
    connection.cursor().execute(f"DELETE FROM {table}")
    connection.cursor().executemany(insert, rows)
    connection.commit()
    connection.close()


@pytest.mark.parametrize("how", ["autocommit", "begin"])
@pytest.mark.parametrize("sql", KEY_SHIFTS)
def test_a_wide_key_shift_has_the_outcome_sqlite_gives(tmp_path, scattered_keys, sql, how):
    filled, rows = scattered_keys
    twin = sqlite3.connect(":memory:")
    twin.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
    twin.executemany("INSERT INTO Table1 VALUES (?, ?)", rows)
    assert_outcome_of_sqlite(tmp_path / KEY_TABLE, filled, twin, sql, how, "SELECT ID, Data FROM Table1 ORDER BY ID")


def assert_outcome_of_sqlite(path, filled, twin, sql, how, query):
    """The statement on a copy of the filled file ends as on its twin: the same count and rows (the query's),
    or refused for uniqueness with nothing written."""
    try:
        expected = twin.execute(sql).rowcount
    except sqlite3.IntegrityError:
        expected = None
    path.write_bytes(filled.read_bytes())
    if expected is None:
        with pytest.raises(access.DatabaseError, match="violates uniqueness"):
            run_on_path(path, [(sql, ())], how)
        assert path.read_bytes() == filled.read_bytes()
    else:
        assert run_on_path(path, [(sql, ())], how) == [expected]
    assert rows_of(path, query) == twin.execute(query).fetchall()


@pytest.fixture(scope="module")
def keys_after_a_gap(tmp_path_factory):
    """Table1 holding keys 4..20001 inserted in random order, but 9999 and 433; and its twin in sqlite3."""
    folder = tmp_path_factory.mktemp("gap")
    keys = list(range(4, 20002))
    random.Random(73).shuffle(keys)
    rows = [(k, f"row {k}") for k in keys if k not in (9999, 433)]
    path = copy_of(folder, KEY_TABLE)
    return path, table1_holding(path, rows)


def table1_holding(path, rows):
    """Table1 of the file (a copy of ace14-table1.accdb) emptied and given the rows (ID, Data); its
    twin in sqlite3, in memory."""
    refill(path, "Table1", "INSERT INTO Table1 (ID, Data) VALUES (?, ?)", rows)
    twin = sqlite3.connect(":memory:")
    twin.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
    twin.executemany("INSERT INTO Table1 VALUES (?, ?)", rows)
    return twin


# The key order matters only where the statement sets a column of a unique
# index: a code shifted onto the one the row before left, in a table whose
# primary key is another column (ace14-names.accdb's keyed: id the key, code
# a unique text index), meets sqlite3's outcome as the shift of the key
# itself does; and an UPDATE of other columns alone, which reads the rows in
# stored order, sqlite3's rows.
UNIQUE_SHIFTS = [
    pytest.param("UPDATE keyed SET code = printf('k%06d', id - 1)", id="code-down"),
    pytest.param("UPDATE keyed SET code = printf('k%06d', id + 1)", id="code-up-refused"),
    pytest.param("UPDATE keyed SET amount = id * 2, code = code", id="code-unchanged"),
    pytest.param("UPDATE keyed SET amount = id * 2", id="other-column"),
]


@pytest.fixture(scope="module")
def scattered_codes(tmp_path_factory):
    """keyed holding ids 2..3001 inserted in random order, code 'k' and the id; and its twin in sqlite3."""
    folder = tmp_path_factory.mktemp("codes")
    ids = list(range(2, 3002))
    random.Random(83).shuffle(ids)
    rows = [(i, f"k{i:06d}", 0.5) for i in ids]
    path = copy_of(folder, "ace14-names.accdb")
    refill(path, "keyed", "INSERT INTO keyed (id, code, amount, flag) VALUES (?, ?, ?, 0)", rows)
    return path, rows


@pytest.mark.parametrize("how", ["autocommit", "begin"])
@pytest.mark.parametrize("sql", UNIQUE_SHIFTS)
def test_a_unique_column_shift_has_the_outcome_sqlite_gives(tmp_path, scattered_codes, sql, how):
    filled, rows = scattered_codes
    twin = sqlite3.connect(":memory:")
    twin.execute("CREATE TABLE keyed (id INTEGER PRIMARY KEY, code TEXT UNIQUE, amount REAL)")
    twin.executemany("INSERT INTO keyed VALUES (?, ?, ?)", rows)
    path = tmp_path / "names.accdb"
    assert_outcome_of_sqlite(path, filled, twin, sql, how, "SELECT id, code, amount FROM keyed ORDER BY id")
    assert_checks_clean(path)


# Keys moved by one over 5% to all of the table, from the gap at 433 (every
# key moves down, or the move up is refused) and from within the keys. The
# same statement read by a scan (+ID: no index serves it) and by a walk of
# the primary key (bounds given as parameters, whose share the plan cannot
# know): SQLite's outcome either way, and one file.
GAP_SHIFTS = [(delta, low, high) for delta in (-1, 1)
              for low, high in [(433, 1434), (433, 4434), (433, 10434), (433, 16600), (433, 16800), (433, 20002),
                                (3000, 20002)]]


@pytest.mark.parametrize("how", ["autocommit", "begin"])
@pytest.mark.parametrize("delta, low, high", GAP_SHIFTS)
def test_a_key_shift_has_one_outcome_whatever_plan_reads_its_rows(tmp_path, keys_after_a_gap, delta, low, high,
                                                                  how):
    filled, twin = keys_after_a_gap
    twin.execute("SAVEPOINT t")
    try:
        twin.execute(f"UPDATE Table1 SET ID = ID + ({delta}) WHERE ID > ? AND ID < ?", (low, high))
        expected = twin.execute("SELECT changes()").fetchone()[0]
    except sqlite3.IntegrityError:
        expected = None
    after = twin.execute("SELECT ID, Data FROM Table1 ORDER BY ID").fetchall()
    twin.execute("ROLLBACK TO t")
    twin.execute("RELEASE t")
    written = {}
    for plan, where in [("scan", "+ID > ? AND +ID < ?"), ("walk", "ID > ? AND ID < ?")]:
        sql = f"UPDATE Table1 SET ID = ID + ({delta}) WHERE {where}"
        path = tmp_path / f"{plan}-{KEY_TABLE}"
        path.write_bytes(filled.read_bytes())
        assert ("PrimaryKey" in str(rows_of(path, "EXPLAIN QUERY PLAN " + sql, (low, high)))) == (plan == "walk")
        if expected is None:
            with pytest.raises(access.DatabaseError, match="violates uniqueness"):
                run_on_path(path, [(sql, (low, high))], how)
        else:
            assert run_on_path(path, [(sql, (low, high))], how) == [expected], plan
        written[plan] = path.read_bytes()
        assert rows_of(path, "SELECT ID, Data FROM Table1 ORDER BY ID") == after, plan
    assert written["scan"] == written["walk"]
    if expected is None:
        assert written["scan"] == filled.read_bytes()
