"""A text executed again runs on the statement prepared for it the first
time, on the same cursor or, once that cursor let go of it (closed, or went
on to another text), on any cursor of the connection: every execution binds
its own values, reads the rows as they are then, and describes its columns
the way the first one did, unless what the description depends on (type
casts, the types of values in columns without a declared type) changed in
between.

Every test that writes works on a copy in a temporary folder."""
import datetime
import sqlite3
import subprocess
import sys
from decimal import Decimal

import pytest

import access
from crosscheck import DATA
from test_writes import NORTHWIND, copy_of, rows_of

BY_ID = "SELECT ProductID, ProductName, UnitPrice FROM Products WHERE ProductID = ?"
IN_RANGE = "SELECT ProductID, ProductName FROM Products WHERE ProductID >= ? AND ProductID < ? ORDER BY ProductID"


@pytest.fixture
def northwind(tmp_path):
    return copy_of(tmp_path, NORTHWIND)


def literal(sql, *values):
    """The text with its ? markers replaced by the values as literals."""
    for v in values:
        sql = sql.replace("?", repr(v), 1)
    return sql


# Each execution of the same text against the rows of a text of its own.
REPEATS = [
    (BY_ID, [(1,), (77,), (2,), (0,), (1,)]),
    (IN_RANGE, [(1, 4), (70, 100), (5, 5), (3, 1), (1, 4), (2, 3), (3, 3), (1, 100)]),
    ("SELECT ProductName FROM Products WHERE ProductID = :id AND UnitPrice > :low",
     [{"id": 1, "low": 0}, {"id": 1, "low": 1000}, {"low": 0, "id": 9}]),
]


@pytest.mark.parametrize("sql, runs", REPEATS, ids=["equality", "range", "named"])
def test_each_execution_of_a_text_binds_its_own_values(northwind, sql, runs):
    connection = access.connect(Database=str(northwind), ReadOnly=True)
    try:
        cursor = connection.cursor()
        for params in runs:
            cursor.execute(sql, params)
            got = cursor.fetchall()
            if isinstance(params, dict):
                text = sql
                for name, value in params.items():
                    text = text.replace(":" + name, repr(value))
                expected = rows_of(northwind, text)
            else:
                expected = rows_of(northwind, literal(sql, *params))
            assert got == expected, params
            assert cursor.rowcount == len(expected)
    finally:
        connection.close()


def test_a_repeated_query_sees_what_this_and_other_cursors_wrote(northwind):
    connection = access.connect(Database=str(northwind))
    try:
        reader, writer = connection.cursor(), connection.cursor()
        reader.execute(BY_ID, (1,))
        name = reader.fetchall()[0][1]
        writer.execute("UPDATE Products SET ProductName = ? WHERE ProductID = 1", ("by another",))
        reader.execute(BY_ID, (1,))
        assert reader.fetchall()[0][1] == "by another"
        # The reading cursor writes with another text, then reads again.
        reader.execute("UPDATE Products SET ProductName = ? WHERE ProductID = 1", ("by itself",))
        reader.execute(BY_ID, (1,))
        assert reader.fetchall()[0][1] == "by itself"
        # A row that appears and one that goes.
        writer.execute("DELETE FROM [Order Details] WHERE ProductID = 1")
        writer.execute("DELETE FROM Products WHERE ProductID = 1")
        reader.execute(BY_ID, (1,))
        assert reader.fetchall() == []
        writer.execute("INSERT INTO Products (ProductID, ProductName) VALUES (1, ?)", (name,))
        reader.execute(BY_ID, (1,))
        assert [r[:2] for r in reader.fetchall()] == [(1, name)]
    finally:
        connection.close()


def test_two_cursors_on_the_same_text_keep_their_own_rows(northwind):
    connection = access.connect(Database=str(northwind), ReadOnly=True)
    try:
        first, second = connection.cursor(), connection.cursor()
        first.execute(IN_RANGE, (1, 11))
        second.execute(IN_RANGE, (20, 31))
        got_first, got_second = [], []
        for _ in range(10):
            got_first.append(first.fetchone())
            got_second.append(second.fetchone())
        assert first.fetchone() is None and second.fetchone() is not None
        assert got_first == rows_of(northwind, literal(IN_RANGE, 1, 11))
        assert got_second == rows_of(northwind, literal(IN_RANGE, 20, 31))[:10]
    finally:
        connection.close()


def test_a_text_runs_again_after_a_half_fetched_result(northwind):
    connection = access.connect(Database=str(northwind), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(IN_RANGE, (1, 11))
        assert cursor.fetchone()[0] == 1
        cursor.execute(IN_RANGE, (30, 35))
        assert cursor.rownumber == 0
        assert cursor.fetchall() == rows_of(northwind, literal(IN_RANGE, 30, 35))
        cursor.execute(IN_RANGE, (1, 11))
        cursor.fetchmany(3)
        cursor.execute(IN_RANGE, (1, 11))
        assert [r[0] for r in cursor.fetchall()] == list(range(1, 11))
    finally:
        connection.close()


def described(cursor):
    return None if cursor.description is None else [tuple(d[i] for i in range(7)) for d in cursor.description]


def test_the_description_follows_each_execution(northwind):
    connection = access.connect(Database=str(northwind))
    try:
        cursor = connection.cursor()
        cursor.execute(BY_ID, (1,))
        first = described(cursor)
        assert [d[0] for d in first] == ["ProductID", "ProductName", "UnitPrice"]
        cursor.execute(BY_ID, (0,))
        assert described(cursor) == first
        cursor.execute("UPDATE Products SET UnitPrice = UnitPrice WHERE ProductID = ?", (1,))
        assert cursor.description is None
        cursor.execute(BY_ID, (2,))
        assert described(cursor) == first
        cursor.execute(IN_RANGE, (1, 2))
        assert [d[0] for d in cursor.description] == ["ProductID", "ProductName"]
    finally:
        connection.close()


def test_columns_typed_by_their_values_are_typed_again_on_each_execution():
    connection = access.connect(Database=str(DATA / NORTHWIND), ReadOnly=True)
    try:
        cursor = connection.cursor()
        for value in [1, "text", 2.5, None, b"\x00\x01", 7]:
            cursor.execute("SELECT ? AS v", (value,))
            assert cursor.fetchall() == [(value,)]
    finally:
        connection.close()


# Texts whose result columns have no declared type, and the parameters of
# their executions in turn: each gives the columns values of other types,
# other rows, or both.
VALUE_TYPED = [
    ("SELECT max(?)", [(1,), (2.5,), ("text",), (b"\x00\x01",), (Decimal("1.25"),), (datetime.date(1996, 7, 4),),
                       (None,), (7,)]),
    ("SELECT count(*), max(ShipName) FROM Orders WHERE OrderID >= ? AND OrderID < ?",
     [(10248, 10251), (0, 1), (10248, 20000), (11077, 11078), (5, 6)]),
    # NULLIF gives a first row of NULL before integers: the type is looked
    # for in the later rows.
    ("SELECT OrderID + ?, NULLIF(OrderID, ?) FROM Orders WHERE OrderID >= ? AND OrderID < ? ORDER BY OrderID",
     [(0, 0, 10248, 10251), (0.5, 10248, 10248, 10251), ("x", 10250, 10250, 10252), (None, 10248, 10248, 10249),
      (1, 0, 0, 1), (2, 10300, 10300, 10302)]),
]


def fresh_execution(sql, params):
    """Rows and description of the text prepared afresh, on a connection of its own."""
    connection = access.connect(Database=str(DATA / NORTHWIND), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(sql, params)
        return cursor.fetchall(), described(cursor)
    finally:
        connection.close()


@pytest.mark.parametrize("sql, runs", VALUE_TYPED, ids=["max", "count", "expressions"])
@pytest.mark.parametrize("cursors", ["one cursor", "a cursor each"])
def test_a_kept_statement_typed_by_its_values_answers_as_a_fresh_one(sql, runs, cursors):
    connection = access.connect(Database=str(DATA / NORTHWIND), ReadOnly=True)
    try:
        cursor = connection.cursor()
        for params in runs:
            if cursors == "a cursor each":
                # The statement passes to the next cursor through the connection.
                cursor.close()
                cursor = connection.cursor()
            cursor.execute(sql, params)
            assert (cursor.fetchall(), described(cursor)) == fresh_execution(sql, params), params
    finally:
        connection.close()


def test_a_type_cast_by_type_reaches_columns_typed_by_their_values():
    connection = access.connect(Database=str(DATA / NORTHWIND), ReadOnly=True)
    try:
        connection.addtypecast(5013, str)  # the type code of an integer value
        cursor = connection.cursor()
        got = []
        for value in ["x", 1, 2.5, 3]:
            cursor.execute("SELECT max(?)", (value,))
            got.append(cursor.fetchall())
        assert got == [[("x",)], [("1",)], [(2.5,)], [("3",)]]
    finally:
        connection.close()


@pytest.mark.parametrize("owner", ["cursor", "connection"])
def test_a_type_cast_added_between_executions_applies_to_the_next(owner):
    connection = access.connect(Database=str(DATA / NORTHWIND), ReadOnly=True)
    try:
        cursor = connection.cursor()
        sql = "SELECT ShipperID FROM Shippers WHERE ShipperID = ?"
        cursor.execute(sql, (1,))
        assert cursor.fetchall() == [(1,)]
        (cursor if owner == "cursor" else connection).addtypecast("ShipperID", str)
        cursor.execute(sql, (1,))
        assert cursor.fetchall() == [("1",)]
        (cursor if owner == "cursor" else connection).cleartypecast()
        cursor.execute(sql, (1,))
        assert cursor.fetchall() == [(1,)]
    finally:
        connection.close()


def test_a_text_whose_execution_failed_runs_after(northwind):
    connection = access.connect(Database=str(northwind))
    try:
        cursor = connection.cursor()
        with pytest.raises(access.Error, match="incorrect number of parameter values"):
            cursor.execute(BY_ID)
        cursor.execute(BY_ID, (1,))
        assert cursor.fetchall()[0][0] == 1
        insert = "INSERT INTO Shippers (ShipperID, CompanyName) VALUES (?, ?)"
        with pytest.raises(access.Error):
            cursor.execute(insert, (1, "a key that is taken"))
        cursor.execute(insert, (100, "a free key"))
        assert cursor.rowcount == 1
        with pytest.raises(access.Error):
            cursor.execute(insert, (100, "taken now"))
        cursor.execute(insert, (101, "free again"))
        query = "SELECT CompanyName FROM Shippers WHERE ShipperID >= ? ORDER BY ShipperID"
        cursor.execute(query, (100,))
        assert cursor.fetchall() == [("a free key",), ("free again",)]
    finally:
        connection.close()


def test_a_text_of_several_statements_runs_each_once_per_execution(northwind):
    connection = access.connect(Database=str(northwind))
    try:
        cursor = connection.cursor()
        text = ("SELECT ?; INSERT INTO Shippers (CompanyName) VALUES (?); "
                "SELECT COUNT(*), MAX(CompanyName) FROM Shippers WHERE ShipperID > ?")
        results = []
        for name in ["one", "two", "three"]:
            cursor.execute(text, (0, name, 3))
            results.append(cursor.fetchall())
        assert results == [[(1, "one")], [(2, "two")], [(3, "two")]]
    finally:
        connection.close()
    assert [r[0] for r in rows_of(northwind, "SELECT CompanyName FROM Shippers WHERE ShipperID > 3 "
                                             "ORDER BY ShipperID")] == ["one", "two", "three"]


def test_cursors_take_up_the_statements_others_let_go_of(northwind):
    connection = access.connect(Database=str(northwind), ReadOnly=True)
    try:
        for key in (1, 2, 0, 77):
            cursor = connection.cursor()
            cursor.execute(BY_ID, (key,))
            assert cursor.fetchall() == rows_of(northwind, literal(BY_ID, key))
            cursor.close()
        # One cursor switching between texts, another taking what it left.
        first, second = connection.cursor(), connection.cursor()
        for key in (3, 4):
            first.execute(BY_ID, (key,))
            assert [d[0] for d in first.description] == ["ProductID", "ProductName", "UnitPrice"]
            assert first.fetchall() == rows_of(northwind, literal(BY_ID, key))
            first.execute(IN_RANGE, (key, key + 3))
            assert [d[0] for d in first.description] == ["ProductID", "ProductName"]
            second.execute(BY_ID, (key + 10,))
            assert second.fetchall() == rows_of(northwind, literal(BY_ID, key + 10))
            assert first.fetchall() == rows_of(northwind, literal(IN_RANGE, key, key + 3))
        # Two cursors on a text that a closed one left: each its own rows.
        third = connection.cursor()
        first.execute(IN_RANGE, (1, 6))
        third.execute(IN_RANGE, (40, 46))
        assert [first.fetchone()[0] for _ in range(5)] == [1, 2, 3, 4, 5]
        assert [r[0] for r in third.fetchall()] == [40, 41, 42, 43, 44, 45]
    finally:
        connection.close()


def test_a_cursors_own_type_casts_stay_with_it(northwind):
    connection = access.connect(Database=str(northwind), ReadOnly=True)

    def shipper(key, cast=False, detour=False):
        """The ShipperID of a new cursor (with its own cast to str), closed after."""
        cursor = connection.cursor()
        if cast:
            cursor.addtypecast("ShipperID", str)
        cursor.execute("SELECT ShipperID FROM Shippers WHERE ShipperID = ?", (key,))
        if detour:
            cursor.execute("SELECT 1")
            cursor.execute("SELECT ShipperID FROM Shippers WHERE ShipperID = ?", (key,))
        (value,), = cursor.fetchall()
        cursor.close()
        return value

    try:
        assert [shipper(1, cast=True), shipper(2), shipper(3, cast=True, detour=True), shipper(2)] == ["1", 2, "3", 2]
        # A cast of the connection reaches the statements kept for cursors.
        connection.addtypecast("ShipperID", str)
        assert shipper(2) == "2"
    finally:
        connection.close()


CLOSE_WITH_PREPARED = r"""
import sys
import access
connection = access.connect(Database=sys.argv[1])
cursors = [connection.cursor() for _ in range(3)]
for i, cursor in enumerate(cursors):
    for key in (1, 2, 3):
        cursor.execute("SELECT ProductName FROM Products WHERE ProductID = ?", (key + i,))
cursors[0].fetchone()
cursors[2].execute("UPDATE Products SET UnitPrice = UnitPrice WHERE ProductID = ?", (1,))
for text in ("SELECT ProductName FROM Products WHERE ProductID = ?",
             "UPDATE Products SET UnitPrice = UnitPrice WHERE ProductID = ?"):
    closed = connection.cursor()
    closed.execute(text, (4,))
    closed.close()
connection.close()
for cursor in cursors:
    try:
        cursor.execute("SELECT ProductName FROM Products WHERE ProductID = ?", (1,))
    except access.InterfaceError:
        pass
    else:
        raise SystemExit("a cursor ran after its connection closed")
print("done")
"""


def test_closing_a_connection_with_prepared_statements_is_clean(northwind):
    r = subprocess.run([sys.executable, "-c", CLOSE_WITH_PREPARED, str(northwind)], capture_output=True, timeout=120)
    assert (r.returncode, r.stdout.strip(), r.stderr) == (0, b"done", b"")




# Statements on one table in turn, on a connection that writes between
# them: each opens its table cursor where the one before closed its own
# (planned otherwise, on another index or none, two at once in a join, a
# row found, none found, rows written, a write rolled back, a long value
# read), and answers as sqlite3 does on the same rows.
BY_ORDER = "SELECT OrderID, ShipName, CustomerID FROM Orders WHERE OrderID = ?"
ON_ORDERS = [
    (BY_ORDER, (10248,)),
    ("SELECT OrderID FROM Orders WHERE CustomerID = ? ORDER BY OrderID", ("VINET",)),
    (BY_ORDER, (10250,)),
    ("UPDATE Orders SET ShipName = ? WHERE OrderID = ?", ("Renamed", 10250)),
    (BY_ORDER, (10250,)),
    ("SELECT OrderID FROM Orders WHERE OrderID > ? ORDER BY OrderID DESC", (11070,)),
    ("SELECT count(*), min(OrderID) FROM Orders WHERE ShipCity = ?", ("Lyon",)),
    (BY_ORDER, (10251,)),
    ("DELETE FROM Orders WHERE OrderID = ?", (10251,)),
    (BY_ORDER, (10251,)),
    ("SELECT a.OrderID, b.ShipName FROM Orders a JOIN Orders b ON b.OrderID = a.OrderID + 1 WHERE a.OrderID < ? "
     "ORDER BY a.OrderID", (10256,)),
    ("INSERT INTO Orders (OrderID, ShipName) VALUES (?, ?)", (10251, "Back")),
    (BY_ORDER, (10251,)),
    ("SELECT OrderID FROM Orders WHERE OrderID >= ? AND OrderID < ? ORDER BY OrderID", (10249, 10253)),
    (BY_ORDER, (1,)),
    (BY_ORDER, (10248,)),
]


def test_statements_on_one_table_answer_whatever_ran_before_them(northwind):
    twin = sqlite3.connect(":memory:")
    twin.execute("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, ShipName, CustomerID, ShipCity)")
    twin.executemany("INSERT INTO Orders VALUES (?, ?, ?, ?)",
                     rows_of(northwind, "SELECT OrderID, ShipName, CustomerID, ShipCity FROM Orders"))
    connection = access.connect(Database=str(northwind))
    try:
        connection.cursor().execute("DELETE FROM [Order Details] WHERE OrderID = 10251")
        for sql, params in ON_ORDERS:
            cursor = connection.cursor()
            cursor.execute(sql, params)
            expected = twin.execute(sql, params).fetchall()
            if cursor.description is not None:
                assert cursor.fetchall() == expected, (sql, params)
            cursor.close()
        # A write rolled back, then a long value read between two short ones.
        cursor = connection.cursor()
        connection.autocommit = False
        cursor.execute("UPDATE Orders SET ShipName = ? WHERE OrderID = ?", ("Not kept", 10248))
        cursor.execute(BY_ORDER, (10248,))
        assert cursor.fetchall()[0][1] == "Not kept"
        connection.rollback()
        connection.autocommit = True
        cursor.execute(BY_ORDER, (10248,))
        assert cursor.fetchall() == twin.execute(BY_ORDER, (10248,)).fetchall()
        notes = "SELECT EmployeeID, length(Notes), substr(Notes, 1, 3) FROM Employees WHERE EmployeeID = ?"
        cursor.execute(notes, (1,))
        first = cursor.fetchall()
        cursor.execute("UPDATE Employees SET Notes = ? WHERE EmployeeID = 2", ("n" * 9000,))
        for key, expected in ((2, [(2, 9000, "nnn")]), (1, first), (2, [(2, 9000, "nnn")])):
            cursor.execute(notes, (key,))
            assert cursor.fetchall() == expected, key
    finally:
        connection.close()
        twin.close()
