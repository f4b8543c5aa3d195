"""The collation ACCESS: text compared as the file's text indexes order it
(letter case ignored, accents counted as the keys count them), and served by
those indexes where a comparison, a range or a join uses it."""
import subprocess

import pytest

import access
from crosscheck import DATA, JET_DUMP, copy_of, readable_files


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
            # (a Jet 3 byte the code page lacks reads as U+FFFD, which the
            # collation keys as such a byte).
            for a, b in zip(texts, texts[1:]):
                cursor.execute("SELECT ? < ? COLLATE ACCESS, ? = ? COLLATE ACCESS", (a, b, a, b))
                less, equal = cursor.fetchone()
                assert less or equal, (table, column, a, b)
            # SQLite's sort by the collation gives the same sequence of keys.
            cursor.execute(f"SELECT [{column}] FROM [{table}] WHERE [{column}] IS NOT NULL "
                           f"ORDER BY [{column}] COLLATE ACCESS")
            for a, b in zip(texts, [r[0] for r in cursor.fetchall()]):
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


def text_indexes(cursor):
    """(table, column) of every user table's text column that leads an index."""
    cursor.execute("SELECT Name FROM MSysObjects WHERE Type = 1 AND Name NOT LIKE 'MSys%' "
                   "AND Name NOT LIKE 'f~_%' ESCAPE '~'")
    found = []
    for table in [r[0] for r in cursor.fetchall()]:
        for column in text_columns(cursor, table):
            if index_walked(plan_of(cursor, f"SELECT 1 FROM [{table}] WHERE [{column}] >= '' COLLATE ACCESS")[0]):
                found.append((table, column))
    return found


def assert_index_agrees_with_scan(cursor, table, column, probes):
    """=, <, >=, BETWEEN and ORDER BY in the collation ACCESS, answered
    through the index, give the rows and order of the same query by a scan
    (the column behind a unary + serves no index)."""
    shapes = [("{c} = ? COLLATE ACCESS", 1), ("{c} < ? COLLATE ACCESS", 1), ("{c} >= ? COLLATE ACCESS", 1),
              ("{c} BETWEEN ? AND ? COLLATE ACCESS", 2)]
    checked = 0
    for probe in probes:
        for where, count in shapes:
            params = (probe, probe + "z")[:count]
            sql = f"SELECT [{column}] FROM [{table}] WHERE " + where
            indexed, scanned = sql.format(c=f"[{column}]"), sql.format(c=f"+[{column}]")
            if not index_walked(plan_of(cursor, indexed, params)[0]):
                continue
            assert rows(cursor, indexed, params) == rows(cursor, scanned, params), (table, column, where, params)
            checked += 1
    assert checked, (table, column)
    # The order: equal texts in the collation side by side, in the same run.
    for probe in probes[:3]:
        for direction in ("", " DESC"):
            sql = (f"SELECT [{column}] FROM [{table}] WHERE {{c}} >= ? COLLATE ACCESS "
                   f"ORDER BY [{column}] COLLATE ACCESS{direction}, [{column}]")
            cursor.execute(sql.format(c=f"[{column}]"), (probe,))
            indexed = cursor.fetchall()
            cursor.execute(sql.format(c=f"+[{column}]"), (probe,))
            assert indexed == cursor.fetchall(), (table, column, probe, direction)


# Texts the sort tables do not cover: U+FFFD, U+FEFF, a compatibility
# ideograph, fullwidth forms, a ligature, emoji inside and outside the run
# of keys the stored files show, a private-use unit past the tables.
BEYOND_THE_TABLES = ["abc\ufffd", "\ufeffabc", "\uf900", "\uff21\uff22\uff23", "ABC", "\ufb01sh", "fish",
                     "\U0001F600", "x\U0001F680", "x\U0001F600y", "\U00020000", "a\uf8ff", "a\uffef", "abc"]


@pytest.mark.parametrize("path", readable_files(), ids=lambda p: p.name)
def test_every_text_index_answers_the_collations_comparisons_as_a_scan(path):
    connection = access.connect(Database=str(path), ReadOnly=True)
    cursor = connection.cursor()
    for table, column in text_indexes(cursor):
        cursor.execute(f"SELECT DISTINCT [{column}] FROM [{table}] WHERE [{column}] IS NOT NULL")
        stored = sorted(r[0] for r in cursor.fetchall())
        # Every stored text (at most 300, spread over the index), the texts
        # the tables do not cover, and the ends.
        step = max(1, len(stored) // 300)
        assert_index_agrees_with_scan(cursor, table, column, ["", "zzz"] + stored[::step] + BEYOND_THE_TABLES)
    connection.close()


@pytest.mark.parametrize("name, table, column", [("ace14-emoticons.accdb", "data", "data"),
                                                 ("jet4-indexprops.mdb", "TableIgnoreNulls1", "data")])
def test_text_beyond_the_sort_tables_writes_into_an_indexed_column_and_is_found(tmp_path, name, table, column):
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f"SELECT * FROM [{table}] WHERE 0")
    names = [d[0] for d in cursor.description]
    for i, text in enumerate(BEYOND_THE_TABLES):
        values = {column: text}
        if name.startswith("ace14-emoticons"):
            values["key"] = 9000 + i
        if "row" in names:
            values["row"] = f"beyond{i}"
        cursor.execute(f"INSERT INTO [{table}] ({', '.join(f'[{n}]' for n in values)}) "
                       f"VALUES ({', '.join('?' for _ in values)})", tuple(values.values()))
    connection.close()
    connection = access.connect(Database=str(path), ReadOnly=True)
    cursor = connection.cursor()
    for text in BEYOND_THE_TABLES:
        # Found whole by the index and by a scan, in both comparisons.
        for sql in (f"SELECT [{column}] FROM [{table}] WHERE {{c}} = ?",
                    f"SELECT [{column}] FROM [{table}] WHERE {{c}} = ? COLLATE ACCESS"):
            indexed = rows(cursor, sql.format(c=f"[{column}]"), (text,))
            assert index_walked(plan_of(cursor, sql.format(c=f"[{column}]"), (text,))[0])
            assert (text,) in indexed and indexed == rows(cursor, sql.format(c=f"+[{column}]"), (text,)), text
    # Width and presentation forms are their letters, as the tables key
    # U+3000 as a space; an ignored unit changes nothing.
    cursor.execute("SELECT ? = ? COLLATE ACCESS, ? = ? COLLATE ACCESS, ? = ? COLLATE ACCESS, ? < ? COLLATE ACCESS",
                   ("\uff21\uff22\uff23", "abc", "\ufb01sh", "FISH", "\ufeffabc", "abc", "abc", "abc\ufffd"))
    assert cursor.fetchone() == (1, 1, 1, 1)
    assert_index_agrees_with_scan(cursor, table, column, ["", "a", "abc", "x"] + BEYOND_THE_TABLES)
    connection.close()
    checker = JET_DUMP.parent / "jet-check"
    if checker.exists():
        result = subprocess.run([str(checker), str(path)], capture_output=True, timeout=120)
        assert result.returncode == 0, result.stdout.decode()[-2000:]


def test_texts_longer_than_a_key_are_told_apart_through_the_index(tmp_path):
    """Keys hold 255 units without trailing spaces: texts equal there but
    not after are told apart by the comparison, and an index range agrees
    with a scan for bounds beyond what a key holds."""
    path = copy_of(tmp_path, "ace14-emoticons.accdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    long = "x" * 255
    stored = [long, "X" * 254 + "y", "x" * 254, "x" * 250 + "     ", "x" * 253 + "\U0001F600"]
    for i, text in enumerate(stored):
        cursor.execute("INSERT INTO data ([key], data) VALUES (?, ?)", (9000 + i, text))
    cursor.execute("SELECT ? < ? COLLATE ACCESS, ? = ? COLLATE ACCESS, ? = ? COLLATE ACCESS, ? > ? COLLATE ACCESS",
                   (long + "a", long + "B", long + "a  ", long + "A", long, long + "   ", long + "a", long))
    assert cursor.fetchone() == (1, 1, 1, 1)
    probes = [long, long + "a", long + " ", long + "   b", "x" * 254 + "y", "x" * 254 + "yz", "x" * 250 + " " * 10]
    assert_index_agrees_with_scan(cursor, "data", "data", probes + [p.upper() for p in probes])
    cursor.execute("SELECT [key] FROM data WHERE data > ? COLLATE ACCESS AND data <= ? COLLATE ACCESS",
                   (long, "X" * 254 + "y"))
    assert sorted(r[0] for r in cursor.fetchall()) == [9001]
    connection.close()
