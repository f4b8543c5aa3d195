"""The collation ACCESS: text compared as the file's text indexes order it
(letter case ignored, accents counted as the keys count them), and served by
those indexes where a comparison, a range or a join uses it."""
import shutil

import pytest

import access
from crosscheck import DATA


def copy_of(tmp_path, name):
    target = tmp_path / name
    shutil.copyfile(DATA / name, target)
    target.chmod(0o644)
    return target


def plan_of(cursor, sql, params=()):
    cursor.execute("EXPLAIN QUERY PLAN " + sql, params)
    return [row[3] for row in cursor.fetchall()]


def index_walked(plan_line):
    return "VIRTUAL TABLE INDEX" in plan_line and "INDEX 0:" not in plan_line


def rows(cursor, sql, params=()):
    cursor.execute(sql, params)
    return sorted(tuple(row) for row in cursor.fetchall())


def text_columns(cursor, table):
    cursor.execute(f"SELECT * FROM [{table}]")
    names = [d[0] for d in cursor.description]
    values = cursor.fetchall()
    return [name for i, name in enumerate(names)
            if any(isinstance(r[i], str) for r in values) and all(r[i] is None or isinstance(r[i], str) for r in values)]


@pytest.mark.parametrize("name", ["jet3-indexcodes.mdb", "ace12-sample.accdb", "ace14-emoticons.accdb",
                                  "jet4-unicodecomp.mdb"])
def test_an_index_walk_gives_texts_in_the_collations_order(name):
    connection = access.connect(Database=str(DATA / name), ReadOnly=True)
    cursor = connection.cursor()
    # The user tables (not the hidden ones of complex columns).
    cursor.execute("SELECT Name FROM MSysObjects WHERE Type = 1 AND Name NOT LIKE 'MSys%' "
                   "AND Name NOT LIKE 'f~_%' ESCAPE '~'")
    tables = [r[0] for r in cursor.fetchall()]
    walked = 0
    for table in tables:
        for column in text_columns(cursor, table):
            # A lower bound that every text meets: the walk covers the index.
            walk = f"SELECT [{column}] FROM [{table}] WHERE [{column}] >= '' COLLATE ACCESS"
            if not index_walked(plan_of(cursor, walk)[0]):
                continue
            cursor.execute(walk)
            texts = [r[0] for r in cursor.fetchall()]
            # The same texts as a scan finds (the index misses none) ...
            scan = f"SELECT [{column}] FROM [{table}] WHERE +[{column}] >= '' COLLATE ACCESS"
            assert not index_walked(plan_of(cursor, scan)[0])
            assert sorted(texts) == [r[0] for r in rows(cursor, scan)], (table, column)
            # ... and in the collation's order, equal keys next to each other
            # (a Jet 3 byte the code page lacks reads as U+FFFD; its row's
            # key is that of the byte, which the text no longer holds).
            texts = [t for t in texts if "\ufffd" not in t]
            for a, b in zip(texts, texts[1:]):
                cursor.execute("SELECT ? < ? COLLATE ACCESS, ? = ? COLLATE ACCESS", (a, b, a, b))
                less, equal = cursor.fetchone()
                assert less or equal, (table, column, a, b)
            # SQLite's sort by the collation gives the same sequence of keys.
            cursor.execute(f"SELECT [{column}] FROM [{table}] WHERE [{column}] IS NOT NULL "
                           f"ORDER BY [{column}] COLLATE ACCESS")
            for a, b in zip(texts, [r[0] for r in cursor.fetchall() if "\ufffd" not in r[0]]):
                cursor.execute("SELECT ? = ? COLLATE ACCESS", (a, b))
                assert cursor.fetchone()[0], (table, column, a, b)
            walked += len(texts)
    assert walked >= 8
    connection.close()


def test_grouping_ignores_case_and_ordering_puts_letters_before_accents():
    connection = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT count(*) FROM (SELECT x FROM (SELECT 'fruit' AS x UNION ALL SELECT 'Fruit' "
                   "UNION ALL SELECT 'veg') GROUP BY x COLLATE ACCESS)")
    assert cursor.fetchone()[0] == 2
    cursor.execute("SELECT 'fruit' = 'Fruit' COLLATE ACCESS, 'fruit' = 'Fruit', 'Pate' = 'Pâté' COLLATE ACCESS, "
                   "'fruit  ' = 'fruit' COLLATE ACCESS")
    assert cursor.fetchone() == (1, 0, 0, 1)
    cursor.execute("SELECT ProductName FROM Products ORDER BY ProductName COLLATE ACCESS")
    names = [r[0] for r in cursor.fetchall()]
    assert names.index("Pâté chinois") + 1 == names.index("Pavlova")
    cursor.execute("SELECT ProductName FROM Products ORDER BY ProductName")
    names = [r[0] for r in cursor.fetchall()]
    assert names.index("Pâté chinois") > names.index("Pavlova")
    connection.close()


@pytest.fixture
def northwind(tmp_path):
    connection = access.connect(Database=str(copy_of(tmp_path, "jet3-northwind.mdb")))
    yield connection.cursor()
    connection.close()


def test_comparisons_and_joins_by_the_collation_walk_indexes_and_give_a_scans_rows(northwind):
    cursor = northwind
    # Names that differ by case only, and by an accent only (CustomerID is
    # unique without regard to case; CompanyName's index is not unique).
    for row in [("ZCAF1", "Café Zed"), ("ZCAF2", "CAFÉ ZED"), ("ZCAF3", "cafe zed")]:
        cursor.execute("INSERT INTO Customers (CustomerID, CompanyName) VALUES (?, ?)", row)
    cursor.execute("UPDATE Orders SET CustomerID = lower(CustomerID) WHERE OrderID BETWEEN 10400 AND 10420")
    cases = [
        ("SELECT CustomerID, CompanyName FROM Customers WHERE {c} = ? COLLATE ACCESS", ("alfki",), 1),
        ("SELECT CustomerID, CompanyName FROM Customers WHERE {c} = ? COLLATE ACCESS", ("zcaf2",), 1),
        ("SELECT CustomerID FROM Customers WHERE {c} > ? COLLATE ACCESS", ("wolza",), None),
        ("SELECT CustomerID FROM Customers WHERE {c} >= ? COLLATE ACCESS AND {c} < ? COLLATE ACCESS",
         ("b", "Co"), None),
        ("SELECT CustomerID FROM Customers WHERE {c} <= ? COLLATE ACCESS", ("anton",), None),
        ("SELECT CustomerID FROM Customers WHERE {n} = ? COLLATE ACCESS", ("café zed",), 2),
        ("SELECT CustomerID FROM Customers WHERE {n} = ? COLLATE ACCESS", ("Cafe Zed",), 1),
        ("SELECT CustomerID FROM Customers WHERE {n} > ? COLLATE ACCESS", ("cafe",), None),
        ("SELECT CustomerID FROM Customers WHERE {n} BETWEEN ? AND ? COLLATE ACCESS", ("b", "cafe zed"), None),
    ]
    for shape, params, count in cases:
        indexed = shape.format(c="CustomerID", n="CompanyName")
        scanned = shape.format(c="+CustomerID", n="+CompanyName")
        plan = plan_of(cursor, indexed, params)
        assert index_walked(plan[0]), (indexed, plan)
        assert not index_walked(plan_of(cursor, scanned, params)[0])
        found = rows(cursor, indexed, params)
        assert found == rows(cursor, scanned, params) and found, (indexed, params)
        if count is not None:
            assert len(found) == count, (indexed, params, found)
    # BINARY keeps its meaning on the same indexes.
    assert rows(cursor, "SELECT CustomerID FROM Customers WHERE CustomerID = ?", ("alfki",)) == []
    assert rows(cursor, "SELECT CustomerID FROM Customers WHERE CompanyName = ?", ("café zed",)) == []
    for shape, params in [("SELECT CustomerID FROM Customers WHERE {c} < ?", ("a",)),
                          ("SELECT CustomerID FROM Customers WHERE {n} >= ?", ("b",))]:
        found = rows(cursor, shape.format(c="CustomerID", n="CompanyName"), params)
        assert found == rows(cursor, shape.format(c="+CustomerID", n="+CompanyName"), params) and found

    # A join by the collation searches the index of the inner side; the
    # orders whose key lost its case find their customer again.
    join = ("SELECT o.OrderID, c.CustomerID FROM Orders o JOIN Customers c "
            "ON {c} = {o} COLLATE ACCESS")
    indexed, scanned = join.format(c="c.CustomerID", o="o.CustomerID"), join.format(c="+c.CustomerID", o="+o.CustomerID")
    plan = plan_of(cursor, indexed)
    assert len(plan) == 2 and index_walked(plan[1]) and plan[1].endswith("CustomerID"), plan
    assert not any(index_walked(line) for line in plan_of(cursor, scanned))
    found = rows(cursor, indexed)
    assert found == rows(cursor, scanned)
    assert len(found) == 830
    binary = rows(cursor, "SELECT o.OrderID FROM Orders o JOIN Customers c ON c.CustomerID = o.CustomerID")
    assert len(binary) == 830 - 21


def test_a_views_text_join_walks_the_index_of_its_inner_table(northwind):
    cursor = northwind
    # Orders whose customer key lost its case still find their customer.
    cursor.execute("UPDATE Orders SET CustomerID = lower(CustomerID) WHERE OrderID BETWEEN 10400 AND 10420")
    # "Orders Qry" joins Customers and Orders on CustomerID (text), Invoices
    # reaches Customers by their key from Orders.CustomerID.
    for view, table, index in [("Orders Qry", "Orders", "CustomerID"), ("Invoices", "Customers", "PrimaryKey")]:
        plan = plan_of(cursor, f'SELECT * FROM "{view}"')
        assert any(line.startswith(f"SCAN {table} ") and index_walked(line) and line.endswith(";" + index)
                   for line in plan), (view, plan)
    cursor.execute('SELECT count(*), count(DISTINCT OrderID) FROM "Orders Qry"')
    assert cursor.fetchone() == (830, 830)
    cursor.execute("SELECT count(*) FROM Orders o JOIN Customers c ON +c.CustomerID = +o.CustomerID COLLATE ACCESS")
    assert cursor.fetchone()[0] == 830
