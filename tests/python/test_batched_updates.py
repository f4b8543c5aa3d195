"""UPDATE statements whose rows are gathered and written page by page.

In autocommit an UPDATE of columns that no unique index, relationship or
auto number involves is checked row by row and carried out together at
the statement's end. Every statement is compared with the same statement
on a plain sqlite3 copy of the rows: rows that keep their place, rows that
shrink, rows that grow (and so move, one by one), unchanged rows, rows that
read other rows of the same statement. A row refused in the middle of the
rows fails the statement with its own message, and nothing of the statement
stays: the file keeps every byte. The written files pass jet-check and
mdb-export."""

import pytest

import access
from crosscheck import HAVE_MDBTOOLS, assert_file_holds, mdb_rows
from test_one_pass_writes import copy_with_twin
from test_writes import KEYED, NORTHWIND, assert_checks_clean, copy_of

# Statements over the keys 100 to 999 (several data pages), with {t}, {k}
# and {v} for the table, its key and its text column.
STEPS = [
    # In place, on every page: the same length, shorter, then unchanged.
    "UPDATE {t} SET {v} = 'b' || substr({v}, 2) WHERE {k} BETWEEN 100 AND 999",
    "UPDATE {t} SET {v} = substr({v}, 1, 6) WHERE {k} >= 100 AND {k} % 2 = 0",
    "UPDATE {t} SET {v} = {v} WHERE {k} >= 100",
    # Some rows grow past their place and move; the others stay.
    "UPDATE {t} SET {v} = {v} || CASE WHEN {k} % 10 = 0 THEN ' grown past its place' ELSE '' END "
    "WHERE {k} BETWEEN 300 AND 700",
    # The moved rows are written where their data went.
    "UPDATE {t} SET {v} = upper({v}) WHERE {k} BETWEEN 250 AND 750",
    # Each row reads the next one, which the statement updates too: every
    # row reads what the row held before the statement.
    "UPDATE {t} SET {v} = (SELECT substr(o.{v}, 1, 9) FROM {t} AS o WHERE o.{k} = {t}.{k} + 1) "
    "WHERE {k} BETWEEN 400 AND 600",
]


def filled(tmp_path, name, table, key, text):
    """A copy of the file with keys 100 to 999 added, its connection, and a sqlite3 twin of the rows."""
    path, connection, lite = copy_with_twin(tmp_path, name, table, key, text)
    cursor = connection.cursor()
    rows = [(k, f"row {k} of the batch") for k in range(100, 1000)]
    connection.autocommit = False
    cursor.executemany(f"INSERT INTO [{table}] ([{key}], [{text}]) VALUES (?, ?)", rows)
    connection.commit()
    connection.autocommit = True
    lite.executemany("INSERT INTO t VALUES (?, ?)", rows)
    return path, connection, lite


def ours(sql, table, key, text):
    return sql.format(t=f"[{table}]", k=f"[{key}]", v=f"[{text}]")


def theirs(sql):
    return sql.format(t="t", k="k", v="v")


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_batched_updates_give_the_rows_of_a_plain_copy(tmp_path, name, table, key, text):
    path, connection, lite = filled(tmp_path, name, table, key, text)
    cursor = connection.cursor()

    def same_rows(label):
        cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
        assert cursor.fetchall() == lite.execute("SELECT k, v FROM t ORDER BY k").fetchall(), label

    for sql in STEPS:
        before = dict(lite.execute("SELECT k, v FROM t").fetchall())
        cursor.execute(ours(sql, table, key, text))
        lite.execute(theirs(sql))
        same_rows(sql)
        if "o.{k}" in sql:
            # What the statement saw: the rows before it.
            for k in range(400, 601):
                assert lite.execute("SELECT v FROM t WHERE k = ?", (k,)).fetchone()[0] == before[k + 1][:9]
    connection.close()

    expected = lite.execute("SELECT k, v FROM t ORDER BY k").fetchall()
    assert_file_holds(path, table, key, text, expected)


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_a_refused_row_among_batched_updates_leaves_the_file_as_it_was(tmp_path, name, table, key, text):
    path, connection, lite = filled(tmp_path, name, table, key, text)
    cursor = connection.cursor()
    original = path.read_bytes()
    # The rows before the refused one are gathered, some on its page; the
    # message is the refused row's own.
    sql = ours("UPDATE {t} SET {v} = CASE WHEN {k} = 650 THEN :long ELSE 'c' || {k} END "
               "WHERE {k} BETWEEN 100 AND 999", table, key, text)
    with pytest.raises(access.DatabaseError, match="wrong length.*got 300"):
        cursor.execute(sql, {"long": "x" * 300})
    assert path.read_bytes() == original
    cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
    assert cursor.fetchall() == lite.execute("SELECT k, v FROM t ORDER BY k").fetchall()

    # Gathered in the connection's transaction, rolled back with it.
    connection.autocommit = False
    cursor.execute(ours("UPDATE {t} SET {v} = 'd' || {k} WHERE {k} BETWEEN 100 AND 999", table, key, text))
    cursor.execute(f"SELECT COUNT(*) FROM [{table}] WHERE [{text}] = 'd' || [{key}]")
    assert cursor.fetchone()[0] == 900
    connection.rollback()
    connection.close()
    assert path.read_bytes() == original
    assert_checks_clean(path)


def test_batched_updates_change_the_entries_of_an_index(tmp_path):
    """Products.ProductName has an index that is not unique: its entries move with the names."""
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    # The same length: the rows keep their places, the keys change.
    cursor.execute("UPDATE Products SET ProductName = substr(ProductName, 2) || substr(ProductName, 1, 1) "
                   "WHERE ProductID BETWEEN 5 AND 60")
    cursor.execute("SELECT ProductID, ProductName FROM Products ORDER BY ProductID")
    names = cursor.fetchall()
    for product, name in names:
        # Found through the index, by the name as it is now.
        cursor.execute("SELECT ProductID FROM Products WHERE ProductName = ?", (name,))
        assert product in [r[0] for r in cursor.fetchall()], name
    connection.close()
    assert_checks_clean(path)
    if HAVE_MDBTOOLS:
        columns, rows = mdb_rows(path, "Products")
        p, n = columns.index("ProductID"), columns.index("ProductName")
        assert sorted((int(row[p][0]), row[n][0]) for row in rows) == names


def test_a_row_refused_under_or_ignore_is_left_and_the_others_are_written(tmp_path):
    """Shippers.CompanyName is required: the NULL of one row is refused, SQLite goes on with the others."""
    path, connection, lite = filled(tmp_path, "jet3-northwind.mdb", "Shippers", "ShipperID", "CompanyName")
    cursor = connection.cursor()
    lite.execute("CREATE TABLE r (k INTEGER PRIMARY KEY, v TEXT NOT NULL)")
    lite.execute("INSERT INTO r SELECT k, v FROM t")
    sql = ("UPDATE OR IGNORE {t} SET {v} = CASE WHEN {k} % 100 = 50 THEN NULL ELSE substr({v}, 1, 8) END "
           "WHERE {k} BETWEEN 100 AND 999")
    cursor.execute(ours(sql, "Shippers", "ShipperID", "CompanyName"))
    lite.execute(sql.format(t="r", k="k", v="v"))
    cursor.execute("SELECT ShipperID, CompanyName FROM Shippers ORDER BY ShipperID")
    assert cursor.fetchall() == lite.execute("SELECT k, v FROM r ORDER BY k").fetchall()
    assert lite.execute("SELECT COUNT(*) FROM r WHERE k % 100 = 50 AND v LIKE 'row %batch'").fetchone()[0] == 9
    connection.close()
    assert_checks_clean(path)


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_a_text_given_again_changes_nothing_and_one_that_only_looks_alike_is_written(tmp_path, name, table, key, text):
    """A row given its own text again is left as it is: a statement of only such rows leaves the file
    byte for byte. Text that differs in case, a trailing space or one letter of the same length, and
    empty text against NULL, are written, also among rows whose text stays."""
    path, connection, lite = filled(tmp_path, name, table, key, text)
    cursor = connection.cursor()
    same = "UPDATE {t} SET {v} = {v} WHERE {k} BETWEEN 100 AND 999"
    original = path.read_bytes()
    cursor.execute(ours(same, table, key, text))
    assert path.read_bytes() == original

    # (Shippers.CompanyName refuses NULL and empty text: those rows keep theirs there.)
    nullable = table != "Shippers"
    mixed = ("UPDATE {t} SET {v} = CASE {k} % 6 WHEN 0 THEN upper({v}) WHEN 1 THEN {v} || ' ' "
             "WHEN 2 THEN replace({v}, 'batch', 'batcH') "
             f"WHEN 3 THEN {'NULL' if nullable else '{v}'} WHEN 4 THEN {chr(39) * 2 if nullable else '{v}'} "
             "ELSE {v} END WHERE {k} BETWEEN 100 AND 999")
    swapped = ("UPDATE {t} SET {v} = CASE WHEN {v} IS NULL THEN '' WHEN {v} = '' THEN NULL ELSE {v} END "
               "WHERE {k} BETWEEN 100 AND 999")
    for sql in [mixed, same, swapped] if nullable else [mixed, same]:
        cursor.execute(ours(sql, table, key, text))
        lite.execute(theirs(sql))
        cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
        assert cursor.fetchall() == lite.execute("SELECT k, v FROM t ORDER BY k").fetchall(), sql
    written = path.read_bytes()
    cursor.execute(ours(same, table, key, text))
    assert path.read_bytes() == written
    # (mdb-export prints empty text as Null: neither is left for its check.)
    last = ("UPDATE {t} SET {v} = CASE WHEN {v} IS NULL THEN 'was Null' WHEN {v} = '' THEN 'was empty' "
            "ELSE {v} END WHERE {k} BETWEEN 100 AND 999")
    cursor.execute(ours(last, table, key, text))
    lite.execute(theirs(last))
    connection.close()
    expected = lite.execute("SELECT k, v FROM t ORDER BY k").fetchall()
    assert_file_holds(path, table, key, text, expected)


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_one_text_for_every_row_is_written_alike_after_a_text_that_failed(tmp_path, name, table, key, text):
    """The same text set on every row, again after a statement whose text could not be stored
    (U+FEFF followed by U+0100) failed, and on rows holding other text."""
    path, connection, lite = filled(tmp_path, name, table, key, text)
    cursor = connection.cursor()
    steps = [("UPDATE {t} SET {v} = ? WHERE {k} BETWEEN 100 AND 599", "one text for all"),
             ("UPDATE {t} SET {v} = ? WHERE {k} BETWEEN 100 AND 999", "\ufeff\u0100"),
             ("UPDATE {t} SET {v} = ? WHERE {k} BETWEEN 300 AND 999", "one text for all")]
    for sql, value in steps:
        if value.startswith("\ufeff"):
            with pytest.raises(access.DatabaseError):
                cursor.execute(ours(sql, table, key, text), (value,))
            continue
        cursor.execute(ours(sql, table, key, text), (value,))
        lite.execute(theirs(sql), (value,))
    cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
    assert cursor.fetchall() == lite.execute("SELECT k, v FROM t ORDER BY k").fetchall()
    connection.close()
    assert_file_holds(path, table, key, text, lite.execute("SELECT k, v FROM t ORDER BY k").fetchall())


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_one_value_for_every_row_among_rows_it_shrinks_grows_or_leaves(tmp_path, name, table, key, text):
    """One value set on every row of a statement is checked and encoded once and taken again row after
    row: rows it shrinks or leaves as they are are gathered, rows it grows move one by one between them,
    and the rows after a moved one take the value again; so in the next statement with the same value,
    after a refused statement, in the connection's own transaction, and with text that is not stored
    compressed."""
    path, connection, lite = filled(tmp_path, name, table, key, text)
    cursor = connection.cursor()
    update = "UPDATE {t} SET {v} = ? WHERE {k} BETWEEN ? AND ?"
    # 'row 123 of the batch' is 20 characters: 'row 300 of the batc' shrinks rows, the longer one grows them.
    # (Jet 3 text goes through its code page, which has no U+2603.)
    other = "\u00e9t\u00e9 not compressed" if name == NORTHWIND else "\u00e9t\u00e9 \u2603 not compressed"
    steps = [("row 300 of the batc", 100, 499), ("row 300 of the batc", 300, 599),
             ("a longer text that grows each row", 450, 650), ("row 300 of the batc", 100, 999),
             (other, 200, 800), ("\ufeff\u0100", 100, 999), (other, 100, 999), ("short", 150, 850)]
    for transaction in (False, True):
        connection.autocommit = not transaction
        for value, low, high in steps:
            if value.startswith("\ufeff"):
                with pytest.raises(access.DatabaseError):
                    cursor.execute(ours(update, table, key, text), (value, low, high))
                continue
            cursor.execute(ours(update, table, key, text), (value, low, high))
            lite.execute(theirs(update), (value, low, high))
            cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
            assert cursor.fetchall() == lite.execute("SELECT k, v FROM t ORDER BY k").fetchall(), (value, low, high)
        if transaction:
            connection.commit()
        steps = [(f"{value} again" if not value.startswith("\ufeff") else value, low, high)
                 for value, low, high in steps]
    connection.close()
    assert_file_holds(path, table, key, text, lite.execute("SELECT k, v FROM t ORDER BY k").fetchall())


def test_one_value_for_every_row_keeps_the_other_columns_and_moves_index_entries(tmp_path):
    """Products has a Yes/No column (Discontinued, kept in the null mask) and an index on ProductName
    that is not unique: one name for many rows moves their entries, and every column the statements
    leave keeps its value; numbers given once for every row too."""
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    columns = "ProductID, ProductName, QuantityPerUnit, UnitPrice, ReorderLevel, Discontinued"
    cursor.execute(f"SELECT {columns} FROM Products ORDER BY ProductID")
    rows = {r[0]: list(r) for r in cursor.fetchall()}
    steps = [("ProductName = ?", ("One name",), 5, 60), ("QuantityPerUnit = ?", ("10 boxes",), 1, 77),
             ("QuantityPerUnit = ?", ("10 boxes",), 1, 77), ("UnitPrice = ?", (12.5,), 3, 70),
             ("ReorderLevel = ?, QuantityPerUnit = ?", (9, "two"), 2, 76), ("ProductName = ?", ("Chai",), 30, 77)]
    fields = columns.split(", ")
    for assignment, values, low, high in steps:
        cursor.execute(f"UPDATE Products SET {assignment} WHERE ProductID BETWEEN ? AND ?", (*values, low, high))
        names = [part.split(" = ")[0] for part in assignment.split(", ")]
        for product in range(low, high + 1):
            for field, value in zip(names, values):
                rows[product][fields.index(field)] = value
        cursor.execute(f"SELECT {columns} FROM Products ORDER BY ProductID")
        got = [list(r) for r in cursor.fetchall()]
        assert [[r[0], r[1], r[2], float(r[3]), r[4], r[5]] for r in got] == \
               [[r[0], r[1], r[2], float(r[3]), r[4], r[5]] for r in rows.values()], assignment
    # Found through the index by the names they have now.
    for name in ("One name", "Chai"):
        cursor.execute("SELECT ProductID FROM Products WHERE ProductName = ? ORDER BY ProductID", (name,))
        assert [r[0] for r in cursor.fetchall()] == sorted(p for p, r in rows.items() if r[1] == name)
    connection.close()
    assert_checks_clean(path)
