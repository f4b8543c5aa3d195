"""Searches through Access indexes (lookups, key ranges, joins) against a
plain sqlite3 copy of the same rows, also after writes in the same
connection, after a commit and after a rollback: the index pages the module
keeps parsed between statements must follow the file.

Each shape is also checked to be planned on an index, so that the rows
compared are the index search's, not a table scan's."""
import decimal
import json
import sqlite3
import struct
import subprocess

import pytest

import access
from crosscheck import BUILD, DATA, HAVE_MDBTOOLS, assert_checks_clean, copy_of, mdb_rows, read_rows


def mirror(cursor, lite, table, columns):
    """The table's columns as a plain sqlite3 table of the same name."""
    names = ", ".join(f'"{c}"' for c in columns)
    cursor.execute(f'SELECT {names} FROM "{table}"')
    rows = [tuple(row) for row in cursor.fetchall()]
    lite.execute(f'CREATE TABLE "{table}" ({names})')
    lite.executemany(f'INSERT INTO "{table}" VALUES ({", ".join("?" * len(columns))})', rows)


def both(cursor, lite, sql, params=()):
    """Runs a write on the module and on the copy."""
    cursor.execute(sql, params)
    lite.execute(sql, params)


def check_through_writes(cursor, lite, check, changes, more_changes):
    """check() on the rows as they are, after `changes` (not committed),
    after their commit, after `more_changes` and after their rollback."""
    check()
    for writes, end in ((changes, "commit"), (more_changes, "rollback")):
        for sql, params in writes:
            both(cursor, lite, sql, params)
        check()
        getattr(cursor.connection, end)()
        getattr(lite, end)()
        check()


def assert_same_rows(cursor, lite, sql, params=(), indexed=True):
    if indexed:
        cursor.execute("EXPLAIN QUERY PLAN " + sql, params)
        plan = " ".join(row[3] for row in cursor.fetchall())
        assert "VIRTUAL TABLE INDEX" in plan and "INDEX 0:" not in plan, (sql, plan)
    cursor.execute(sql, params)
    ours = sorted(tuple(row) for row in cursor.fetchall())
    theirs = sorted(lite.execute(sql, params).fetchall())
    assert ours == theirs, (sql, params)


# Orders: OrderID (primary key), EmployeeID (an index, with nulls made
# below), ShipVia; Order Details: primary key (OrderID, ProductID).
ORDERS = "SELECT OrderID, EmployeeID, ShipVia FROM Orders WHERE "
DETAILS = "SELECT OrderID, ProductID, Quantity FROM [Order Details] WHERE "
SHAPES = [
    (ORDERS + "OrderID = ?", (10300,)),
    (ORDERS + "OrderID = ?", (10300.0,)),
    (ORDERS + "OrderID = ?", (10300.5,)),
    (ORDERS + "OrderID > ?", (11050,)),
    (ORDERS + "OrderID < ?", (10260,)),
    (ORDERS + "OrderID >= ? AND OrderID < ?", (10300, 10320)),
    (ORDERS + "OrderID > ? AND OrderID <= ?", (10300.5, 10320.5)),
    (ORDERS + "OrderID > ? AND OrderID >= ?", (10300, 10300)),
    (ORDERS + "OrderID >= ? AND OrderID > ? AND OrderID < ? AND OrderID <= ?", (10300, 10300, 10310, 10310)),
    (ORDERS + "OrderID BETWEEN ? AND ?", (10310, 10310)),
    (ORDERS + "OrderID > ?", (4294977296,)),
    (ORDERS + "OrderID < ?", (-4294967296,)),
    (ORDERS + "OrderID = ? AND EmployeeID > ?", (10301, 3)),
    (ORDERS + "OrderID >= ? AND OrderID < ? AND ShipVia = ?", (10300, 10400, 2)),
    (ORDERS + "EmployeeID = ?", (4,)),
    (ORDERS + "EmployeeID < ?", (3,)),
    (ORDERS + "EmployeeID <= ?", (2.5,)),
    (ORDERS + "EmployeeID > ?", (7,)),
    (ORDERS + "EmployeeID >= ? AND EmployeeID <= ?", (3, 4)),
    (ORDERS + "EmployeeID IS NULL", ()),
    (DETAILS + "OrderID = ? AND ProductID > ?", (10300, 60)),
    (DETAILS + "OrderID = ? AND ProductID <= ?", (10300, 60)),
    (DETAILS + "OrderID = ? AND ProductID = ?", (10300, 68)),
    (DETAILS + "OrderID > ? AND OrderID <= ? AND ProductID = ?", (10290, 10300, 68)),
]


@pytest.fixture
def northwind(tmp_path):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    lite = sqlite3.connect(":memory:")
    mirror(cursor, lite, "Orders", ["OrderID", "CustomerID", "EmployeeID", "ShipVia"])
    mirror(cursor, lite, "Order Details", ["OrderID", "ProductID", "Quantity"])
    mirror(cursor, lite, "Customers", ["CustomerID", "CompanyName"])
    lite.commit()
    yield cursor, lite
    connection.close()
    lite.close()


def test_index_searches_give_the_rows_of_a_plain_copy_through_writes_commit_and_rollback(northwind):
    cursor, lite = northwind

    def check():
        for sql, params in SHAPES:
            assert_same_rows(cursor, lite, sql, params)

    # Nulls in an indexed column: a bound never answers them.
    check_through_writes(cursor, lite, check, [
        ("UPDATE Orders SET EmployeeID = NULL WHERE OrderID % 7 = 0", ()),
    ], [
        ("DELETE FROM [Order Details] WHERE OrderID = 10300 AND ProductID = 68", ()),
        ("UPDATE [Order Details] SET Quantity = Quantity + 1 WHERE OrderID BETWEEN 10290 AND 10300", ()),
        ("UPDATE Orders SET EmployeeID = 2 WHERE OrderID BETWEEN 10300 AND 10320", ()),
    ])


def test_lookups_and_key_ranges_follow_inserts_updates_deletes_and_a_rollback(tmp_path):
    path = copy_of(tmp_path, "ace14-table1.accdb")
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    lite = sqlite3.connect(":memory:")
    mirror(cursor, lite, "Table1", ["ID", "Data"])
    # Enough rows for a tree of several leaf pages under a node.
    rows = [(i * 3 + 1000, f"row {i:05d}") for i in range(4000)]
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", rows)
    lite.executemany("INSERT INTO Table1 VALUES (?, ?)", rows)

    queries = [
        ("SELECT ID, Data FROM Table1 WHERE ID = ?", (2998,)),
        ("SELECT ID, Data FROM Table1 WHERE ID = ?", (2999,)),
        ("SELECT ID, Data FROM Table1 WHERE ID = ? AND Data > ?", (6000, "row")),
        ("SELECT ID, Data FROM Table1 WHERE ID >= ? AND ID < ?", (5990, 9010)),
        ("SELECT ID, Data FROM Table1 WHERE ID > ? AND ID <= ?", (5990, 9010)),
        ("SELECT ID FROM Table1 WHERE ID > ? ORDER BY ID DESC", (11900,)),
        ("SELECT ID FROM Table1 WHERE ID < ?", (1040,)),
        ("SELECT COUNT(*) FROM Table1 WHERE ID >= ?", (0,)),
    ]

    def check():
        for sql, params in queries:
            assert_same_rows(cursor, lite, sql, params)
        for key in range(1000, 13000, 997):
            assert_same_rows(cursor, lite, "SELECT ID, Data FROM Table1 WHERE ID = ?", (key,))

    check()
    connection.commit()
    lite.commit()
    check()
    both(cursor, lite, "DELETE FROM Table1 WHERE ID BETWEEN ? AND ?", (6000, 8000))
    both(cursor, lite, "UPDATE Table1 SET Data = 'changed' WHERE ID % 11 = 0")
    both(cursor, lite, "UPDATE Table1 SET ID = ID + 1 WHERE ID BETWEEN ? AND ?", (9000, 9030))
    more = [(i * 3 + 1, f"new {i:05d}") for i in range(2000, 2100)]
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", more)
    lite.executemany("INSERT INTO Table1 VALUES (?, ?)", more)
    check()
    # A statement that fails at its last row takes back its other rows, and
    # the index pages they changed, inside the transaction.
    with pytest.raises(access.DatabaseError, match="uniqueness"):
        cursor.execute("INSERT INTO Table1 (ID, Data) VALUES (5, 'a'), (6, 'b'), (7, 'c'), (1000, 'dup')")
    with pytest.raises(access.DatabaseError, match="uniqueness"):
        cursor.execute("UPDATE Table1 SET ID = CASE WHEN ID = 12997 THEN 1000 ELSE ID + 30000 END WHERE ID >= 12000")
    queries += [("SELECT ID FROM Table1 WHERE ID < ?", (1000,)), ("SELECT ID FROM Table1 WHERE ID > ?", (30000,))]
    check()
    connection.rollback()
    lite.rollback()
    check()
    both(cursor, lite, "DELETE FROM Table1 WHERE ID < ?", (3000,))
    connection.commit()
    lite.commit()
    check()
    connection.close()
    lite.close()


def test_a_join_on_a_text_key_follows_writes_and_a_rollback(northwind):
    cursor, lite = northwind
    join = ("SELECT o.OrderID, c.CustomerID, c.CompanyName FROM Orders o "
            "JOIN Customers c ON c.CustomerID = o.CustomerID")
    lookups = [
        ("SELECT CustomerID, CompanyName FROM Customers WHERE CustomerID = ?", ("ALFKI",)),
        # The index compares letters without their case; SQLite does not.
        ("SELECT CustomerID, CompanyName FROM Customers WHERE CustomerID = ?", ("alfki",)),
        ("SELECT CustomerID, CompanyName FROM Customers WHERE CustomerID = ?", ("ZCAFÉ",)),
        ("SELECT CustomerID, CompanyName FROM Customers WHERE CustomerID = ?", ("ZCAFE",)),
    ]

    def check():
        assert_same_rows(cursor, lite, join, indexed=False)
        # The inner side of the join searches an index.
        cursor.execute("EXPLAIN QUERY PLAN " + join)
        plan = [row[3] for row in cursor.fetchall()]
        assert len(plan) == 2 and "INDEX 0:" not in plan[1], plan
        for sql, params in lookups:
            assert_same_rows(cursor, lite, sql, params)

    # Two keys with the same letters: the index holds both next to each other.
    check_through_writes(cursor, lite, check, [
        ("INSERT INTO Customers (CustomerID, CompanyName) VALUES (?, ?)", ("ZCAFE", "Plain")),
        ("INSERT INTO Customers (CustomerID, CompanyName) VALUES (?, ?)", ("ZCAFÉ", "Accented")),
        ("UPDATE Orders SET CustomerID = 'ZCAFÉ' WHERE OrderID BETWEEN 10300 AND 10310", ()),
        ("UPDATE Orders SET CustomerID = 'ZCAFE' WHERE OrderID BETWEEN 10311 AND 10312", ()),
        ("UPDATE Customers SET CompanyName = 'Renamed' WHERE CustomerID = 'ALFKI'", ()),
    ], [
        ("UPDATE Orders SET CustomerID = 'ALFKI' WHERE CustomerID LIKE 'ZCAF%'", ()),
        ("DELETE FROM Customers WHERE CustomerID = 'ZCAFE'", ()),
    ])



def test_joins_probing_an_integer_key_give_the_rows_of_a_plain_copy_through_writes(tmp_path):
    """The inner side of a join probes the key once per outer row, each probe
    starting from the leaf where the last one started when it falls there:
    probes rising one by one (found and missed), falling, out of order and
    repeated, walks backwards from each probe, before the first key and past the last, on a tree of several
    leaves, also after writes of the same connection (a probed row deleted,
    keys moved, rows added at the end) and after a commit and a rollback."""
    path = copy_of(tmp_path, "ace14-table1.accdb")
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    lite = sqlite3.connect(":memory:")
    mirror(cursor, lite, "Table1", ["ID", "Data"])
    rows = [(i * 3 + 1000, f"row {i:05d}") for i in range(4000)]
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", rows)
    lite.executemany("INSERT INTO Table1 VALUES (?, ?)", rows)
    connection.commit()
    lite.commit()
    probes = [13001, 1000, 999, 7003, 7000, 7000, 7003, 2998, 12997, 13000, 1, -5, 5002, 5005, 5008, 4999, 7006]
    keys = ", ".join(f"({k})" for k in probes)
    # After a long run of probes of new keys the cursor moves ahead from the
    # entry it stands on: runs rising by a key and between keys, with the
    # probes above, a jump back and a repeat among them, also through the
    # leaves the writes below change.
    long_run = list(range(1000, 2500, 3)) + probes + list(range(7900, 8400)) + [8000, 8000, 7999, 13001, 8401]
    long_keys = ", ".join(f"({k})" for k in long_run)
    joins = [
        # Rising one key at a time: every probe finds its row, up to the
        # last one, which looks past the end.
        "SELECT a.ID, b.ID, b.Data FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 3",
        # Rising, every probe between two keys.
        "SELECT a.ID, b.ID FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 1",
        # Falling: the outer side walks the key backwards.
        "SELECT a.ID, b.ID, b.Data FROM Table1 a JOIN Table1 b ON b.ID = a.ID - 3 WHERE a.ID > 0 ORDER BY a.ID DESC",
        # Out of order and repeated.
        f"SELECT k.v, b.ID, b.Data FROM (SELECT column1 AS v FROM (VALUES {keys})) k JOIN Table1 b ON b.ID = k.v",
        f"SELECT k.v, b.ID, b.Data FROM (SELECT column1 AS v FROM (VALUES {long_keys})) k JOIN Table1 b ON b.ID = k.v",
        # Walks backwards from each outer row's value (on a key and between
        # keys), each starting in the leaf where the last one started.
        "SELECT a.ID, (SELECT b.ID FROM Table1 b WHERE b.ID <= a.ID + 1 ORDER BY b.ID DESC LIMIT 1) FROM Table1 a",
        "SELECT COUNT(*), SUM(length(b.Data)) FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 3 "
        "WHERE a.ID >= 4000 AND a.ID < 9000",
    ]

    def check(cursor=cursor):
        for sql in joins:
            cursor.execute("EXPLAIN QUERY PLAN " + sql)
            plan = [row[3] for row in cursor.fetchall()]
            assert any(step.startswith("SCAN b VIRTUAL TABLE INDEX") and "INDEX 0:" not in step for step in plan), plan
            assert_same_rows(cursor, lite, sql, indexed=False)

    # The leaves as the writes left them parsed, then as a new connection
    # reads them (kept as page images).
    check_through_writes(cursor, lite, check, [
        ("DELETE FROM Table1 WHERE ID IN (7003, 5005, 4003)", ()),
        ("UPDATE Table1 SET ID = ID + 1 WHERE ID BETWEEN ? AND ?", (8000, 8100)),
        ("INSERT INTO Table1 (ID, Data) VALUES (?, ?), (?, ?)", (13000, "after the last", 7004, "between")),
    ], [
        ("DELETE FROM Table1 WHERE ID BETWEEN ? AND ?", (2000, 6000)),
        ("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", (999, "before the first")),
    ])
    connection.close()
    again = access.connect(Database=str(path), ReadOnly=True)
    check(again.cursor())
    again.close()
    lite.close()


def test_key_probes_of_mixed_values_give_the_rows_of_a_plain_copy(tmp_path):
    """A probe of the key by an integer plans by the new key alone when the
    probe before was of the same kind; probes of other kinds (text, real,
    NULL, a range) come between them in one statement, and rows are written
    between runs of the join."""
    path = copy_of(tmp_path, "ace14-table1.accdb")
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute("DELETE FROM Table1")
    lite = sqlite3.connect(":memory:")
    # Of the column's affinity: text that is an integer compares as one.
    lite.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
    # Values read one after another into the same storage: ASCII text of
    # several lengths, text that is not ASCII, and NULL.
    texts = [lambda i: f"row {i:04d}", lambda i: None, lambda i: f"rów {i} ✓", lambda i: "x" * (i % 40)]
    rows = [(i * 2 + 2, texts[i % len(texts)](i)) for i in range(1500)]
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", rows)
    lite.executemany("INSERT INTO Table1 VALUES (?, ?)", rows)
    probes = [4, 6, "6", 8, 6.0, 8, 9.0, 10, 5.5, 12, None, 14, "14", "x", 16, "16.0", 2998, 3000, -2, 18,
              2 ** 40, 20, -(2 ** 40), 22, 4.0]
    keys = ", ".join("(?)" for _ in probes)
    for sql in [
        # Each probe of the inner side by the outer row's value.
        f"SELECT b.ID, b.Data FROM (VALUES {keys}) k JOIN Table1 b ON b.ID = k.column1",
        # The same with a range now and then: the plan's shape changes.
        f"SELECT b.ID FROM (VALUES {keys}) k JOIN Table1 b "
        "ON b.ID = k.column1 OR (typeof(k.column1) = 'real' AND b.ID > k.column1 AND b.ID < k.column1 + 4)",
        # An equality and a lower bound by turns on one cursor.
        f"SELECT b.ID FROM (VALUES {keys}) k JOIN Table1 b ON b.ID = k.column1 OR b.ID > k.column1 + 2980",
    ]:
        cursor.execute(sql, probes)
        ours = [tuple(row) for row in cursor.fetchall()]
        assert ours == lite.execute(sql, probes).fetchall(), sql

    # Writes between the runs of the join in the connection: each run sees
    # the rows as they are.
    sql = f"SELECT b.ID, b.Data FROM (VALUES {keys}) k JOIN Table1 b ON b.ID = k.column1"
    for write, params in [
        ("DELETE FROM Table1 WHERE ID = ?", (8,)),
        ("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", (9, "nine")),
        ("UPDATE Table1 SET Data = ? WHERE ID = ?", ("changed", 14)),
        ("UPDATE Table1 SET ID = ? WHERE ID = ?", (17, 16)),
        ("DELETE FROM Table1 WHERE ID BETWEEN ? AND ?", (18, 2000)),
    ]:
        both(cursor, lite, write, params)
        cursor.execute(sql, probes)
        assert [tuple(row) for row in cursor.fetchall()] == lite.execute(sql, probes).fetchall(), write
    connection.rollback()
    connection.close()
    lite.close()

# Indexes of jet3-indexcodes.mdb on a Double (Table4), a Single (Table5) and
# a Currency column (Table8). -0.0 is the value 0 (round(-0.001, 2) is an
# ordinary -0.0), and a Currency value of more than 15 digits reaches SQL
# as its exact text, which an IN list hands the row source as a number.
BIG = decimal.Decimal("123456789012345.6789")
NUMBER_SEARCHES = [
    (table, op, value)
    for table in ("Table4", "Table5")
    for op in ("= ?", "<= ?", "< ?", ">= ?", "> ?", "IN (?, 3245)")
    for value in (-0.0, 0.0, round(-0.001, 2), 0, 1.1)
] + [
    ("Table8", op, value)
    for op in ("= ?", "IN (?, 0)", "IN (0, ?)", ">= ?", "< ?")
    for value in (BIG, decimal.Decimal("123456789012345.6788"), 123456789012345, 12345678901.2345,
                  decimal.Decimal("12345678901.2345"), -0.0, 0)
]


def test_number_searches_give_the_rows_of_the_same_comparison_without_an_index(tmp_path):
    path = copy_of(tmp_path, "jet3-indexcodes.mdb")
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()

    def check():
        for table, op, value in NUMBER_SEARCHES:
            sql = f"SELECT name FROM {table} WHERE data {op}"
            cursor.execute("EXPLAIN QUERY PLAN " + sql, (value,))
            plan = " ".join(row[3] for row in cursor.fetchall())
            assert "VIRTUAL TABLE INDEX" in plan and "INDEX 0:" not in plan, (sql, plan)
            cursor.execute(sql, (value,))
            indexed = sorted(cursor.fetchall())
            # The same comparison inside a function call: no index serves it.
            cursor.execute(f"SELECT name FROM {table} WHERE coalesce(data {op}, 0)", (value,))
            assert indexed == sorted(cursor.fetchall()), (sql, value)

    check()
    # -0.0 is keyed by its own sign; the searches for zero find it.
    for table in ("Table4", "Table5"):
        cursor.executemany(f"INSERT INTO {table} (name, data) VALUES (?, ?)",
                           [("minus zero", -0.0), ("zero", 0.0), ("rounded", round(-0.001, 2))])
    cursor.executemany("INSERT INTO Table8 (name, data) VALUES (?, ?)",
                       [("big", BIG), ("big, but one", BIG - decimal.Decimal("0.0001")), ("minus zero", -0.0)])
    check()
    connection.commit()
    check()
    cursor.execute("SELECT COUNT(*) FROM Table4 WHERE data = ?", (-0.0,))
    assert cursor.fetchone() == (4,)
    cursor.execute("SELECT COUNT(*) FROM Table8 WHERE data IN (?, 0)", (BIG,))
    assert cursor.fetchone()[0] >= 5
    connection.close()
    assert_checks_clean(path)


# Zero searches on the indexed Double (ascending and descending) and Single
# columns of jet3-indexcodes.mdb, with the value given as 0, 0.0 and -0.0.
ZERO_SEARCHES = ["= ?", ">= ?", "<= ?", "BETWEEN -1 AND ?", "BETWEEN ? AND 1", "IN (?)", "IN (?, 3245)",
                 "> ?", "< ?", "> -1 AND data < ?"]


@pytest.mark.parametrize("table, single", [("Table4", False), ("Table4_desc", False), ("Table5", True)])
def test_zeros_of_both_signs_are_found_through_their_two_keys(tmp_path, table, single):
    """-0.0 is keyed by its own sign (the rule of negative numbers, just
    below +0.0's key), as another Access engine keys it; a -0.0 keyed as
    +0.0 (by earlier builds) is still found, updated and deleted; searches
    for zero cover both keys, and give the rows of a scan."""
    path = copy_of(tmp_path, "jet3-indexcodes.mdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.executemany(f"INSERT INTO {table} (name, data) VALUES (?, ?)",
                       [("zminus", -0.0), ("zplus", 0.0), ("zkeyedplus", 0.0), ("ztiny", -1e-30 if single else -5e-324)])
    connection.close()
    # A -0.0 under +0.0's key: the row's stored number is turned negative.
    raw = path.read_bytes()
    width, fmt = (4, "<f") if single else (8, "<d")
    at = raw.index(struct.pack(fmt, 0.0) + b"zkeyedplus")
    path.write_bytes(raw[:at] + struct.pack(fmt, -0.0) + raw[at + width:])
    # jet-check takes either key for a zero.
    assert_checks_clean(path)

    connection = access.connect(Database=str(path))
    cursor = connection.cursor()

    def names(sql, value):
        cursor.execute(sql, (value,))
        return sorted(n for (n,) in cursor.fetchall())

    zeros = {"zminus", "zplus", "zkeyedplus"}
    for op in ZERO_SEARCHES:
        sql = f"SELECT name FROM {table} WHERE data {op}"
        for value in (0, 0.0, -0.0):
            cursor.execute("EXPLAIN QUERY PLAN " + sql, (value,))
            plan = " ".join(row[3] for row in cursor.fetchall())
            assert "VIRTUAL TABLE INDEX" in plan and "INDEX 0:" not in plan, (sql, plan)
            indexed = names(sql, value)
            assert indexed == names(f"SELECT name FROM {table} WHERE coalesce(data {op}, 0)", value), (op, value)
            strict = op in ("> ?", "< ?", "> -1 AND data < ?")
            assert not zeros & set(indexed) if strict else zeros | {"row0"} <= set(indexed), (op, value)
    # Both zeros' rows are updated and deleted through their entries.
    cursor.execute(f"UPDATE {table} SET name = name || '!' WHERE data = 0 AND name LIKE 'z%'")
    assert cursor.rowcount == 3
    cursor.execute(f"DELETE FROM {table} WHERE name IN ('zminus!', 'zkeyedplus!')")
    assert cursor.rowcount == 2
    assert names(f"SELECT name FROM {table} WHERE data = ?", 0) == ["row0", "zplus!"]
    connection.close()
    assert_checks_clean(path)


def sorted_by_sqlite(cursor):
    plan = " ".join(row[3] for row in cursor.fetchall())
    return "TEMP B-TREE" in plan


@pytest.mark.parametrize("name, table, column, key, below, at_least", [
    ("jet3-northwind.mdb", "Orders", "EmployeeID", "OrderID", 5, 4),
    ("jet4-index.mdb", "Table1", "otherfk2", "id", 12, 11),
    ("ace14-index.accdb", "Table1", "otherfk2", "id", 12, 11),
    ("ace14-table1.accdb", "Table1", "ID", "ID", 20000, 4),
])
def test_an_index_walked_backwards_gives_the_order_of_a_plain_copy(tmp_path, name, table, column, key, below,
                                                                    at_least):
    """ORDER BY an indexed integer column in the reverse of the index's
    order walks the index backwards (no sort), with nulls last going down
    and first going up, under a LIMIT and a bound, also after writes."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    if key == column:
        # Rows enough for several index pages.
        cursor.executemany(f"INSERT INTO {table} ({key}) VALUES (?)", [(5000 + 7 * i,) for i in range(3000)])
    elif table == "Table1":
        # Keys of Table3 (10 to 13), and nulls.
        cursor.executemany(f"INSERT INTO {table} ({key}, {column}) VALUES (?, ?)",
                           [(5000 + 7 * i, None if i % 5 == 0 else 10 + i % 4) for i in range(3000)])
    else:
        cursor.execute(f"UPDATE {table} SET {column} = NULL WHERE {key} % 5 = 0")
    lite = sqlite3.connect(":memory:")
    mirror(cursor, lite, table, [column, key] if key != column else [key])
    select = f"SELECT {column} FROM {table}"
    queries = [
        (f"{select} ORDER BY {column} DESC", ()),
        (f"{select} ORDER BY {column} DESC LIMIT 10", ()),
        (f"{select} ORDER BY {column} LIMIT 10", ()),
        (f"{select} WHERE {column} < ? ORDER BY {column} DESC", (below,)),
        (f"{select} WHERE {column} >= ? ORDER BY {column} DESC LIMIT 5", (at_least,)),
    ]

    def check():
        for sql, params in queries:
            cursor.execute("EXPLAIN QUERY PLAN " + sql, params)
            assert not sorted_by_sqlite(cursor), sql
            cursor.execute(sql, params)
            ours = [tuple(row) for row in cursor.fetchall()]
            assert ours == lite.execute(sql, params).fetchall(), (sql, params)
        if key != column:
            cursor.execute(f"SELECT count(*) FROM {table} WHERE {column} IS NULL")
            assert cursor.fetchone()[0] > 0

    check()
    both(cursor, lite, f"DELETE FROM {table} WHERE {key} >= ? AND {key} < ?", (5100, 9000))
    both(cursor, lite, f"UPDATE {table} SET {column} = NULL WHERE {key} % 7 = 3" if key != column else
         f"UPDATE {table} SET {key} = {key} + 100000 WHERE {key} % 11 = 3")
    check()
    connection.commit()
    check()
    connection.close()
    lite.close()


def test_is_null_on_a_unique_index_finds_every_null_row(tmp_path):
    # A unique index holds any number of nulls: IS NULL on it names no
    # single row, though an equality there does.
    connection = access.connect(Database=str(copy_of(tmp_path, "ace14-names.accdb")), autocommit=False)
    cursor = connection.cursor()
    for key in (901, 902, 903):
        cursor.execute("INSERT INTO keyed (id, code) VALUES (?, NULL)", (key,))
    cursor.execute("INSERT INTO keyed (id, code) VALUES (904, 'N')")
    for sql, expected in (("SELECT id FROM keyed WHERE code IS NULL", [901, 902, 903]),
                          ("SELECT id FROM keyed WHERE code = 'N'", [904])):
        cursor.execute("EXPLAIN QUERY PLAN " + sql)
        assert "code_unique" in " ".join(row[3] for row in cursor.fetchall()), sql
        cursor.execute(sql)
        assert sorted(row[0] for row in cursor.fetchall()) == expected, sql
    connection.close()


def test_an_index_that_ignores_nulls_keeps_the_order_it_promised_for_a_text_bound():
    """A bound the engine cannot compare (text against a Long Integer, which
    SQLite converts by the column's affinity or orders after every number)
    still rules out the rows the index lacks: the walk keeps the index, and
    ORDER BY the order the plan took from it. The scan keeps the column's
    affinity (an OR serves no index)."""
    connection = access.connect(Database=str(DATA / "jet4-indexprops.mdb"), ReadOnly=True)
    cursor = connection.cursor()
    cases = [("data2 > ?", "ORDER BY data2 LIMIT 2", ("-6000",)),
             ("data2 > ?", "ORDER BY data2 LIMIT 2", (-6000,)),
             ("data2 BETWEEN ? AND ?", "ORDER BY data2", ("-6000", "100")),
             ("data2 < ?", "ORDER BY data2 DESC", ("49",)),
             ("data2 < ?", "ORDER BY data2 DESC", ("abc",)),
             ("data2 >= ?", "ORDER BY data2", ("abc",)),
             ("data2 <> ?", "ORDER BY data2 DESC", ("0",)),
             ("data2 > ?", "ORDER BY data2", (b"\x01",)),
             # Not equal to a text or a blob: no range of integer keys, so
             # only the IS NOT NULL it implies keeps the walk on the index.
             ("data2 <> ?", "ORDER BY data2", (b"\x01",)),
             ("data2 <> ?", "ORDER BY data2 DESC", ("abc",))]
    for where, order, params in cases:
        indexed = f"SELECT data2 FROM TableIgnoreNulls2 WHERE data1 IS NULL AND {where} {order}"
        scanned = f"SELECT data2 FROM TableIgnoreNulls2 WHERE data1 IS NULL AND ({where} OR 0) {order}"
        cursor.execute("EXPLAIN QUERY PLAN " + indexed, params)
        plan = [row[3] for row in cursor.fetchall()]
        assert plan[0].endswith(";DataIndex") and len(plan) == 1, (indexed, plan)
        cursor.execute("EXPLAIN QUERY PLAN " + scanned, params)
        assert "DataIndex" not in " ".join(row[3] for row in cursor.fetchall())
        cursor.execute(scanned, params)
        expected = cursor.fetchall()
        cursor.execute(indexed, params)
        assert cursor.fetchall() == expected, (indexed, params)
    cursor.execute("SELECT data2 FROM TableIgnoreNulls2 WHERE data1 IS NULL AND data2 > ? ORDER BY data2 LIMIT 2",
                   ("-6000",))
    assert cursor.fetchall() == [(-5453,), (-45,)]
    connection.close()


# Values compared with an integer key, as SQLite compares them with a column
# of integer affinity: text that looks like a number as that number, other
# text above every number, a blob above text, a real by its value (none
# equals a fraction), NULL matching nothing. (NaN reaches SQLite as NULL.)
INTEGER_KEY_VALUES = [6, -3, 0, 16.0, 2.5, -2.5, 6.0000001, 2.0 ** 63, -(2.0 ** 63), 1e300, float("inf"),
                      float("-inf"), 2 ** 31, -(2 ** 31) - 1, 2 ** 31 - 1, -(2 ** 31), 2 ** 63 - 1, -(2 ** 63),
                      " 6", "6.0", "1e1", "6abc", "x", "", "-3", b"\x06", None]
INTEGER_KEY_COMPARISONS = ["= {}", "< {}", "<= {}", "> {}", ">= {}", "BETWEEN {} AND 20", "BETWEEN -5 AND {}",
                           "IN ({}, 7)", "IN (6.0, {}, ' 7')"]
# (Long Integer: the primary key of Table1; Large Number: an index of its own.)
INTEGER_KEYS = [
    ("ace14-table1.accdb", "Table1", "ID", "Data",
     [1, 2, 3, 6, 7, 10, 16, 20, 2 ** 31 - 1]),
    ("ace16-bigint.accdb", "Table", "Numeric", "ID",
     [-(2 ** 63), -(2 ** 31) - 1, -3, 0, 2, 6, 10, 16, 20, None, 2 ** 31, 2 ** 53 + 1, 2 ** 63 - 1]),
]


def plain(value):
    """A value as sqlite3 gives it (a blob as bytes)."""
    return value if value is None or isinstance(value, (int, float, str)) else bytes(value)


@pytest.mark.parametrize("name, table, key, other, keys", INTEGER_KEYS)
def test_integer_key_comparisons_of_every_kind_of_value_give_the_rows_of_a_plain_copy(
        tmp_path, name, table, key, other, keys):
    """The index walk answers a comparison with an integer key by itself
    (SQLite does not check its rows again), for every kind of value, given
    as a parameter, in an IN list and as the outer row's value of a join."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute(f'DELETE FROM "{table}"')
    lite = sqlite3.connect(":memory:")
    lite.execute(f'CREATE TABLE "{table}" ("{key}" INTEGER, "{other}")')
    rows = [(k, i + 1) if key == "Numeric" else (k, str(i)) for i, k in enumerate(keys)]
    cursor.executemany(f'INSERT INTO "{table}" ("{key}", "{other}") VALUES (?, ?)', rows)
    lite.executemany(f'INSERT INTO "{table}" VALUES (?, ?)', rows)
    for comparison in INTEGER_KEY_COMPARISONS:
        for value in INTEGER_KEY_VALUES:
            for sql in [f'SELECT "{key}", "{other}" FROM "{table}" b WHERE b."{key}" ' + comparison.format("?"),
                        f'SELECT k.column1, b."{key}" FROM (VALUES (?), (7)) k JOIN "{table}" b '
                        f'ON b."{key}" ' + comparison.format("k.column1")]:
                cursor.execute("EXPLAIN QUERY PLAN " + sql, (value,))
                plan = " ".join(row[3] for row in cursor.fetchall())
                assert "b VIRTUAL TABLE INDEX" in plan and "INDEX 0:" not in plan, (sql, plan)
                cursor.execute(sql, (value,))
                ours = sorted((tuple(map(plain, row)) for row in cursor.fetchall()), key=repr)
                assert ours == sorted(lite.execute(sql, (value,)).fetchall(), key=repr), (sql, value)
    connection.rollback()
    connection.close()
    lite.close()


# Text another engine keyed where no sort table confirms the key: People of
# jet4-queries3.mdb ('ﬂora Díaz' apart from 'FLORA DÍAZ', '𝄞 music' low)
# and Odd of jet4-otherkeys.mdb ('\ue001x' and '\ue000\ue000', private-use
# characters). Each comparison with each stored text (and a few more), by
# BINARY and by the collation ACCESS, given as parameters and as literals,
# gives the rows of a scan: on the file as stored, and after the module
# wrote the same texts itself (its keys agree with the collation).
OTHER_KEYS = [
    ("jet4-queries3.mdb", "People", "Name", ["龥", "flora", "FLORA DIAZ", "", "zz"]),
    ("jet4-otherkeys.mdb", "Odd", "T", ["\ue001", "\ue001X", "\ue000", "none", ""]),
]
OTHER_KEY_COMPARISONS = [("= ?", lambda n: (n,)), ("< ?", lambda n: (n,)), ("<= ?", lambda n: (n,)),
                         ("> ?", lambda n: (n,)), (">= ?", lambda n: (n,)), ("BETWEEN ? AND ?", lambda n: ("a", n)),
                         ("BETWEEN ? AND ?", lambda n: (n, "zz")), ("IN (?, ?)", lambda n: (n, "Emil")),
                         ("IN (?, ?)", lambda n: ("none", n))]


def with_literals(condition, params):
    """The condition with its parameters written in as SQL literals."""
    for p in params:
        condition = condition.replace("?", "'" + p.replace("'", "''") + "'", 1)
    return condition


@pytest.mark.parametrize("written", [False, True], ids=["as stored", "written by the module"])
@pytest.mark.parametrize("name, table, column, more", OTHER_KEYS, ids=[k[0] for k in OTHER_KEYS])
def test_text_keys_another_engine_wrote_give_the_rows_of_a_scan(tmp_path, name, table, column, more, written):
    connection = access.connect(Database=str(copy_of(tmp_path, name)))
    cursor = connection.cursor()
    cursor.execute(f"SELECT ID, {column} FROM {table} ORDER BY ID")
    stored = cursor.fetchall()
    if written:
        cursor.execute(f"DELETE FROM {table}")
        cursor.executemany(f"INSERT INTO {table} (ID, {column}) VALUES (?, ?)", [tuple(r) for r in stored])
    texts = [text for _, text in stored if text is not None] + more
    walked = set()
    sql = f"SELECT ID FROM {table} WHERE "
    for collation in ("", " COLLATE ACCESS"):
        for text in texts:
            for comparison, params in OTHER_KEY_COMPARISONS:
                condition = f"{column}{collation} {comparison}"
                for given, args in ((condition, params(text)), (with_literals(condition, params(text)), ())):
                    cursor.execute("EXPLAIN QUERY PLAN " + sql + given, args)
                    if "INDEX 0:" not in " ".join(row[3] for row in cursor.fetchall()):
                        walked.add((collation, comparison))
                    cursor.execute(sql + given, args)
                    ours = sorted(row[0] for row in cursor.fetchall())
                    cursor.execute(sql + f"({given}) = 1", args)
                    assert ours == sorted(row[0] for row in cursor.fetchall()), (given, args)
    # The index serves BINARY equalities, and the collation's comparisons
    # where its keys are ours (where another engine's keys would have the
    # walk read the whole index, the plan known to meet them scans).
    assert ("", "= ?") in walked
    assert ((" COLLATE ACCESS", "<= ?") in walked) == written
    connection.close()


# Odd of jet4-otherkeys.mdb: another engine keyed rows 2 ('\ue001x') and 6
# ('\ue000\ue000') by private-use characters no sort table confirms, so the
# key the module builds for them is not the stored one. Deleting such a row
# or changing its text finds the entry that points at the row, alone and
# among others, in autocommit and in a transaction; the index then holds
# exactly one entry a row, and the file reads the same everywhere.
ODD = [(1, "plain"), (2, "\ue001x"), (3, "\uf8ff"), (4, "\ufb01x"), (5, "Zo\u00eb"), (6, "\ue000\ue000"),
       (7, "Plain")]


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "transaction"])
@pytest.mark.parametrize("sql, changed", [
    ("DELETE FROM Odd WHERE ID = 2", {2: None}),
    ("DELETE FROM Odd WHERE ID IN (2, 6)", {2: None, 6: None}),
    ("DELETE FROM Odd", {i: None for i, _ in ODD}),
    ("UPDATE Odd SET T = 'y' WHERE ID = 6", {6: "y"}),
    ("UPDATE Odd SET T = T || 'z' WHERE ID IN (2, 3, 6)", {2: "\ue001xz", 3: "\uf8ffz", 6: "\ue000\ue000z"}),
    ("UPDATE Odd SET T = 'q' || T", {i: "q" + t for i, t in ODD}),
])
def test_rows_another_engine_keyed_can_be_deleted_and_updated(tmp_path, sql, changed, autocommit):
    path = copy_of(tmp_path, "jet4-otherkeys.mdb")
    connection = access.connect(Database=str(path), autocommit=autocommit)
    cursor = connection.cursor()
    cursor.execute(sql)
    if not autocommit:
        connection.commit()
    connection.close()
    expected = [(i, changed.get(i, t)) for i, t in ODD if changed.get(i, t) is not None]
    assert read_rows(path, "SELECT ID, T FROM Odd ORDER BY ID") == expected
    # Through the index, by every text the table holds now.
    for i, t in expected:
        assert read_rows(path, "SELECT ID FROM Odd WHERE T = ? COLLATE BINARY", (t,)) == [(i,)], t
    r = subprocess.run([str(BUILD / "tools" / "jet-check"), str(path)], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stdout.decode()[-3000:]
    (index,) = [d for d in map(json.loads, r.stdout.decode().splitlines()) if d.get("index") == "ixT"]
    assert (index["entries"], index["rows"], index["key_mismatches"], index["errors"]) == \
        (len(expected), len(expected), 0, [])
    if HAVE_MDBTOOLS:
        names, rows = mdb_rows(path, "Odd")
        k, v = names.index("ID"), names.index("T")
        assert sorted((int(row[k][0]), row[v][0]) for row in rows) == expected
