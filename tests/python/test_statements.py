"""The statement surface: what a statement must give before it runs, and what
it may do. Placeholders without values and statements that would change
SQLite's own schema or settings, reach other files or ask for RETURNING are
refused before anything runs; an INSERT gives defaults only to the columns
it does not name; zero-length bytes and text stay zero-length.

Every test writes to a copy in a temporary folder."""
import collections
import datetime
import decimal
import os
import subprocess
import sys

import pytest

import access
from crosscheck import DATA, JET_DUMP
from test_writes import NORTHWIND, copy_of, rows_of


def structure_is_clean(path):
    checker = JET_DUMP.parent / "jet-check"
    if not checker.exists():
        return True
    r = subprocess.run([str(checker), str(path)], capture_output=True, timeout=120)
    return r.returncode == 0


# --- Placeholders ---------------------------------------------------------------------

# Each statement would write if it ran: the file must stay as it was.
MISSING_VALUES = [
    ("execute", "UPDATE Products SET UnitPrice = ? WHERE ProductID = 1", None,
     "incorrect number of parameter values, expected 1, given 0"),
    ("execute", "UPDATE Products SET UnitPrice = ?1 WHERE ProductID = ?2", (5,),
     "incorrect number of parameter values, expected 2, given 1"),
    ("execute", "UPDATE Products SET UnitPrice = :price WHERE ProductID = 1", None,
     "incorrect number of parameter values, expected 1, given 0"),
    ("execute", "UPDATE Products SET UnitPrice = :price WHERE ProductID = :id", {"id": 1},
     "no value for parameter `price`"),
    ("execute", "UPDATE Products SET UnitPrice = @price WHERE ProductID = 1", {"prize": 5},
     "no value for parameter `price` (`prize` names no parameter)"),
    ("execute", "UPDATE Products SET UnitPrice = $price WHERE ProductID = 1", {},
     "incorrect number of parameter values, expected 1, given 0"),
    # The first statement of the text does not run either.
    ("execute", "INSERT INTO Shippers (CompanyName) VALUES ('early'); "
                "UPDATE Products SET UnitPrice = ? WHERE ProductID = 1", None,
     "incorrect number of parameter values, expected 1, given 0"),
    # Nor does the first row of a batch.
    ("executemany", "UPDATE Products SET UnitPrice = ? WHERE ProductID = ?", [(1, 1), (2,)],
     "incorrect number of parameter values, expected 2, given 1"),
    ("executemany", "UPDATE Products SET UnitPrice = :p WHERE ProductID = :id", [{"p": 1, "id": 1}, {"id": 2}],
     "no value for parameter `p`"),
    ("executemany", "UPDATE Products SET UnitPrice = ? WHERE ProductID = ?", [[1, 1], [2]],
     "incorrect number of parameter values, expected 2, given 1"),
    # A row with a value too many is refused the same way.
    ("executemany", "UPDATE Products SET UnitPrice = ? WHERE ProductID = ?", [[1, 1], (2, 2, 3)],
     "incorrect number of parameter values, expected 2, given 3"),
]


@pytest.mark.parametrize("method, sql, params, message", MISSING_VALUES,
                         ids=[f"{m}:{s[:40]}" for m, s, _, _ in MISSING_VALUES])
def test_a_placeholder_without_a_value_is_refused_before_anything_runs(tmp_path, method, sql, params, message):
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    call = getattr(cursor, method)
    with pytest.raises(access.OperationalError) as raised:
        call(sql) if params is None else call(sql, params)
    assert str(raised.value) == message
    cursor.execute("SELECT COUNT(*) FROM Shippers")
    assert cursor.fetchone() == (3,)
    connection.close()
    assert path.read_bytes() == before


@pytest.mark.parametrize("sql, params, expected", [
    ("SELECT ?2, ?1", (1, 2), (2, 1)),
    # A plain "?" follows the highest number so far, as in SQLite.
    ("SELECT ?2, ?1, ?", (1, 2, 3), (2, 1, 3)),
    ("SELECT ?1, ?1, ?", (7, 8), (7, 7, 8)),
    ("SELECT :b, @a, $c", {"a": 1, "b": 2, "c": 3}, (2, 1, 3)),
    ("SELECT ?, :a, ?", (1, 2, 3), (1, 2, 3)),
    ("SELECT '?', ':x', \"@y\" FROM (SELECT 1 AS \"@y\")", (), ("?", ":x", 1)),
])
def test_each_placeholder_style_binds_its_own_value(sql, params, expected):
    connection = access.connect(Database=str(DATA / NORTHWIND), ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute(sql, params)
    assert cursor.fetchall() == [expected]
    connection.close()


def test_numbered_placeholders_write_their_own_values(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.executemany("UPDATE Shippers SET Phone = ?2 WHERE ShipperID = ?1", [(1, "one"), (2, "two")])
    connection.close()
    assert rows_of(path, "SELECT ShipperID, Phone FROM Shippers WHERE ShipperID <= 2 ORDER BY ShipperID") == \
        [(1, "one"), (2, "two")]


# --- The values of a batch ------------------------------------------------------------------

# One row per line: id, code (text), amount (Double), flag (Yes/No), blob (OLE), memo.
BATCH = [
    (101, "e", 1.5, True, b"", ""),
    (102, "", -0.0, False, b"\x00\x01", "x\x00y"),
    (103, "Zo\u00eb\U0001F600", float("inf"), True, access.Binary(b"zz"), "m\u00e4" * 40000),
    (-2 ** 31, None, None, False, None, None),
    (2 ** 31 - 1, "12", 7.25, True, bytearray(b"ab"), "\u00e4"),
]
BATCH_COLUMNS = "id, code, amount, flag, blob, memo"
BATCH_INSERT = f"INSERT INTO keyed ({BATCH_COLUMNS}) VALUES (?, ?, ?, ?, ?, ?)"
BATCH_NAMED = f"INSERT INTO keyed ({BATCH_COLUMNS}) VALUES (:id, :code, :amount, :flag, :blob, :memo)"
BATCH_READ = f"SELECT {BATCH_COLUMNS} FROM keyed WHERE id NOT IN (1, 2) ORDER BY id"
BatchRow = collections.namedtuple("BatchRow", BATCH_COLUMNS.replace(",", ""))

# How the rows are given: (sql, rows).
BATCH_FORMS = {
    "tuples": lambda: (BATCH_INSERT, BATCH),
    "lists": lambda: (BATCH_INSERT, [list(r) for r in BATCH]),
    "named tuples": lambda: (BATCH_INSERT, [BatchRow(*r) for r in BATCH]),
    "a generator": lambda: (BATCH_INSERT, (r for r in BATCH)),
    "mappings": lambda: (BATCH_NAMED, [BatchRow(*r)._asdict() for r in BATCH]),
    "numbers in another order": lambda: (
        "INSERT INTO keyed (memo, blob, flag, amount, code, id) VALUES (?6, ?5, ?4, ?3, ?2, ?1)", BATCH),
    # Not an INSERT by its first word: each row runs as an execution of its own.
    "WITH": lambda: (f"WITH v AS (SELECT ? AS a, ? AS b, ? AS c, ? AS d, ? AS e, ? AS f) "
                     f"INSERT INTO keyed ({BATCH_COLUMNS}) SELECT a, b, c, d, e, f FROM v", BATCH),
}


def plain(value):
    return bytes(value) if isinstance(value, (access.binary, bytearray)) else value


@pytest.mark.parametrize("form", BATCH_FORMS)
def test_every_row_of_a_batch_writes_its_own_values(tmp_path, form):
    path = copy_of(tmp_path, "ace14-names.accdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.executemany(*BATCH_FORMS[form]())
    connection.close()
    expected = sorted([tuple(plain(v) for v in r) for r in BATCH])
    got = [tuple(plain(v) for v in r) for r in rows_of(path, BATCH_READ)]
    assert got == expected
    assert [repr(r[2]) for r in got] == [repr(r[2]) for r in expected]  # -0.0 stays -0.0


# Every row of a batch stores what its own execution would store, whatever
# the rows before it; a row its own execution refuses fails the batch.
@pytest.mark.parametrize("column, values, expected", [
    ("amount", [1.5, 7], [1.5, 7.0]),
    ("amount", [True, 2], [1.0, 2.0]),
    ("amount", [None, 2.5, 3], [None, 2.5, 3.0]),
    ("flag", [True, 1, 0], [True, True, False]),
    ("price", [decimal.Decimal("1.25"), 2], [decimal.Decimal("1.25"), decimal.Decimal(2)]),
    ("when", [datetime.datetime(2020, 1, 2, 3, 4, 5), "2020-01-01"],
     [datetime.datetime(2020, 1, 2, 3, 4, 5), datetime.datetime(2020, 1, 1)]),
    ("amount", [7, 1.5], [7.0, 1.5]),
    ("amount", [1, 2 ** 63], access.DataError),
    ("amount", [1, 2 ** 64], access.DataError),
])
def test_the_values_of_a_column_in_a_batch_store_as_they_would_alone(tmp_path, column, values, expected):
    path = copy_of(tmp_path, "ace14-names.accdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    flag = "" if column == "flag" else ", flag"
    sql = f"INSERT INTO keyed (id, code{flag}, [{column}]) VALUES (?, ?{', ?' if flag else ''}, ?)"
    rows = [(100 + i, f"c{i}") + ((True,) if flag else ()) + (v,) for i, v in enumerate(values)]
    read = f"SELECT [{column}] FROM keyed WHERE id >= 100 ORDER BY id"
    if isinstance(expected, type):
        with pytest.raises(expected):
            cursor.executemany(sql, rows)
        connection.close()
        assert rows_of(path, read) == []
    else:
        cursor.executemany(sql, rows)
        connection.close()
        assert [v for (v,) in rows_of(path, read)] == expected


class ListChangingDecimal(decimal.Decimal):
    """A decimal whose formatting, run while its row is bound, puts another
    text in place of the row's text and reuses the memory let go of."""
    row = None
    at = 0

    def __format__(self, layout):
        row, at = type(self).row, type(self).at
        size = len(row[at])
        row[at] = "replaced"
        type(self).reused = ["#" * size for _ in range(50)]
        return super().__format__(layout)


# A list row is bound as it was given, whatever a value's own code does to it.
@pytest.mark.parametrize("order", ["text first", "decimal first"])
@pytest.mark.parametrize("method", ["execute", "executemany"])
def test_a_list_row_binds_the_values_it_held_when_given(tmp_path, order, method):
    path = copy_of(tmp_path, "ace14-names.accdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    text = "".join(["given text ", str(len(order))])
    row = [text, ListChangingDecimal("1.5")]
    sql = "INSERT INTO keyed (id, flag, memo, price) VALUES (100, 1, ?, ?)"
    if order == "decimal first":
        row.reverse()
        sql = "INSERT INTO keyed (id, flag, price, memo) VALUES (100, 1, ?, ?)"
    ListChangingDecimal.row, ListChangingDecimal.at = row, row.index(text)
    del text
    cursor.execute(sql, row) if method == "execute" else cursor.executemany(sql, [row])
    connection.close()
    assert rows_of(path, "SELECT memo, price FROM keyed WHERE id = 100") == \
        [("given text " + str(len(order)), decimal.Decimal("1.5"))]


# --- Explicit NULL and defaults ------------------------------------------------------------

LAST_ORDER = "SELECT CustomerID, Freight FROM Orders WHERE OrderID = (SELECT max(OrderID) FROM Orders)"


@pytest.mark.parametrize("sql, params, expected", [
    ("INSERT INTO Orders (CustomerID, Freight) VALUES ('ALFKI', NULL)", (), ("ALFKI", None)),
    ("INSERT INTO Orders (CustomerID, Freight) VALUES (?, ?)", ("ALFKI", None), ("ALFKI", None)),
    ("INSERT INTO Orders (CustomerID) VALUES ('ALFKI')", (), ("ALFKI", 0)),
    ("INSERT INTO Orders DEFAULT VALUES", (), (None, 0)),
    # Quoted and qualified names, WITH, REPLACE and INSERT OR ...
    ("INSERT INTO main.[Orders] AS o (\"CustomerID\", `Freight`) VALUES ('ALFKI', NULL)", (), ("ALFKI", None)),
    ("INSERT INTO \"Orders\" ([customerid]) VALUES ('ALFKI')", (), ("ALFKI", 0)),
    ("WITH c(id) AS (SELECT 'ANATR') INSERT INTO Orders (CustomerID) SELECT id FROM c", (), ("ANATR", 0)),
    ("WITH c(id) AS (SELECT 'ANATR') INSERT INTO Orders (CustomerID, Freight) SELECT id, NULL FROM c", (),
     ("ANATR", None)),
    # (REPLACE INTO is refused before it writes: see the conflict-clause tests.)
    ("INSERT OR IGNORE INTO Orders (CustomerID, Freight) VALUES ('ALFKI', NULL)", (), ("ALFKI", None)),
    ("INSERT OR ABORT INTO Orders (CustomerID) VALUES ('ALFKI')", (), ("ALFKI", 0)),
])
def test_an_explicit_null_stays_null_and_an_omitted_column_takes_its_default(tmp_path, sql, params, expected):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(sql, params)
    assert cursor.rowcount == 1
    cursor.execute(LAST_ORDER)
    assert cursor.fetchall() == [expected]
    connection.close()
    assert rows_of(path, LAST_ORDER) == [expected]


def test_an_insert_without_a_column_list_gives_every_column(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM Orders LIMIT 0")
    names = [d[0] for d in cursor.description]
    values = {"CustomerID": "'ALFKI'"}
    cursor.execute(f"INSERT INTO Orders VALUES ({', '.join(values.get(n, 'NULL') for n in names)})")
    connection.close()
    assert rows_of(path, LAST_ORDER) == [("ALFKI", None)]


def test_defaults_of_an_ace_file(tmp_path):
    # Popularity is a Decimal column whose default is 0.
    path = copy_of(tmp_path, "ace14-calc.accdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Table1 (FirstName, Popularity) VALUES ('null', NULL)")
    cursor.execute("INSERT INTO Table1 (FirstName) VALUES ('default')")
    connection.close()
    assert rows_of(path, "SELECT FirstName, Popularity FROM Table1 WHERE FirstName IN ('null', 'default') "
                         "ORDER BY FirstName") == [("default", 0), ("null", None)]


def test_an_explicit_null_in_a_required_column_is_refused(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    with pytest.raises(access.OperationalError, match='^Missing value for required column "CategoryName"$'):
        connection.cursor().execute("INSERT INTO Categories (CategoryName, Description) VALUES (NULL, 'x')")
    connection.close()
    assert path.read_bytes() == before


def test_pandas_to_sql_stores_nan_as_null(tmp_path):
    pandas = pytest.importorskip("pandas")
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    frame = pandas.DataFrame({"CustomerID": ["ALFKI", "ANATR"], "Freight": [float("nan"), 12.5]})
    with pytest.warns(UserWarning):  # pandas names only SQLAlchemy and sqlite3 connections
        assert frame.to_sql("Orders", connection, if_exists="append", index=False) == 2
    connection.close()
    rows = rows_of(path, "SELECT CustomerID, Freight FROM Orders WHERE OrderID > 11077 ORDER BY OrderID")
    assert rows == [("ALFKI", None), ("ANATR", 12.5)]


# --- Statements refused like data definition ------------------------------------------------

REFUSED = [
    ("ATTACH DATABASE '/nonexistent/x.db' AS x", "ATTACH, DETACH and VACUUM statements are not supported"),
    ("attach ':memory:' AS m", "ATTACH, DETACH and VACUUM statements are not supported"),
    ("DETACH x", "ATTACH, DETACH and VACUUM statements are not supported"),
    ("VACUUM", "ATTACH, DETACH and VACUUM statements are not supported"),
    ("VACUUM INTO '{tmp}/copy.db'", "ATTACH, DETACH and VACUUM statements are not supported"),
    ("SELECT 1; /* then */ vacuum", "ATTACH, DETACH and VACUUM statements are not supported"),
    ("PRAGMA schema_version = 1", "PRAGMA statements that set a value are not supported"),
    ("PRAGMA main.writable_schema=ON", "PRAGMA statements that set a value are not supported"),
    ("PRAGMA \"journal_mode\" = WAL", "PRAGMA statements that set a value are not supported"),
    ("PRAGMA cache_size(10)", "PRAGMA statements that set a value are not supported"),
    ("INSERT INTO Shippers (CompanyName) VALUES ('x') RETURNING ShipperID",
     "RETURNING is not supported on Access tables"),
    ("UPDATE Shippers SET Phone = 'x' WHERE ShipperID = 1 RETURNING *", "RETURNING is not supported on Access tables"),
    ("DELETE FROM [Order Details] WHERE OrderID = 10248 returning (OrderID)",
     "RETURNING is not supported on Access tables"),
    ("WITH n AS (SELECT 'x' AS v) INSERT INTO Shippers (CompanyName) SELECT v FROM n RETURNING rowid",
     "RETURNING is not supported on Access tables"),
    ("REPLACE INTO Shippers (CompanyName) VALUES ('x') RETURNING ShipperID",
     "RETURNING is not supported on Access tables"),
]


@pytest.mark.parametrize("sql, message", REFUSED, ids=[s for s, _ in REFUSED])
def test_statements_that_reach_beyond_the_access_file_are_refused(tmp_path, sql, message):
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    with pytest.raises(access.OperationalError) as raised:
        cursor.execute(sql.format(tmp=tmp_path))
    assert str(raised.value) == message
    cursor.execute("SELECT COUNT(*) FROM Shippers")
    assert cursor.fetchone() == (3,)
    connection.close()
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [NORTHWIND]


# PRAGMAs refused when given a setting, with a setting each, read back by
# their plain form. SQLite applies most of them while it prepares an
# EXPLAIN of them.
REFUSED_PRAGMAS = [
    "case_sensitive_like = 1", "writable_schema = 1", "schema_version = 7", "user_version = 7",
    "journal_mode = OFF", "cache_size = 10", "foreign_keys = 0", "recursive_triggers = 1",
    "reverse_unordered_selects = 1", "automatic_index = 0", "cell_size_check = 1", "defer_foreign_keys = 1",
    "ignore_check_constraints = 1", "trusted_schema = 0", "synchronous = 0", "temp_store = 2",
]


def pragma_values(cursor):
    values = {}
    for pragma in REFUSED_PRAGMAS:
        name = pragma.split()[0]
        if name != "case_sensitive_like":  # set only
            values[name] = cursor.execute(f"PRAGMA {name}").fetchall()
    return values


@pytest.mark.parametrize("explain", ["EXPLAIN", "EXPLAIN QUERY PLAN"])
def test_an_explain_of_a_refused_pragma_is_refused_and_sets_nothing(tmp_path, explain):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    before = pragma_values(cursor)
    for pragma in REFUSED_PRAGMAS:
        with pytest.raises(access.OperationalError, match="^PRAGMA statements that set a value are not supported$"):
            cursor.execute(f"{explain} PRAGMA {pragma}")
    assert pragma_values(cursor) == before
    assert cursor.execute("SELECT count(*) FROM Shippers WHERE CompanyName LIKE 'speedy%'").fetchone() == (1,)
    for refused, message in REFUSED[:6]:
        with pytest.raises(access.OperationalError, match=f"^{message}$"):
            cursor.execute(f"{explain} {refused.format(tmp=tmp_path)}")
    connection.close()


def test_pragmas_that_read_query_only_and_look_alikes_run(tmp_path):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Shippers (CompanyName) -- RETURNING\n VALUES ('RETURNING; VACUUM')")
    cursor.execute("PRAGMA table_info(Shippers)")
    assert [row[1] for row in cursor.fetchall()] == ["ShipperID", "CompanyName", "Phone"]
    cursor.execute("PRAGMA main.schema_version")
    assert len(cursor.fetchall()) == 1
    cursor.execute("PRAGMA query_only = 1")
    with pytest.raises(access.OperationalError):
        cursor.execute("UPDATE Shippers SET Phone = 'x' WHERE ShipperID = 1")
    cursor.execute("PRAGMA query_only(0)")
    cursor.execute("UPDATE Shippers SET Phone = 'x' WHERE ShipperID = 1")
    connection.close()
    assert rows_of(path, "SELECT Phone FROM Shippers WHERE ShipperID = 1") == [("x",)]
    assert rows_of(path, "SELECT COUNT(*) FROM Shippers WHERE CompanyName = 'RETURNING; VACUUM'") == [(1,)]


# fts3_tokenizer() answers a tokenizer's address in memory and, with a
# second argument, takes any blob as one: refused when the statement is
# prepared, however its arguments come.
TOKENIZER_CALLS = [
    ("SELECT fts3_tokenizer('simple')", ()),
    ("SELECT FTS3_Tokenizer(?)", ("simple",)),
    ("SELECT length(fts3_tokenizer(?))", ("porter",)),
    ("SELECT fts3_tokenizer(?, ?)", ("simple", b"\x00" * 8)),
    ("SELECT CompanyName FROM Shippers WHERE fts3_tokenizer(?) IS NOT NULL", ("simple",)),
]


@pytest.mark.parametrize("read_only", [False, True], ids=["writable", "ReadOnly"])
def test_fts3_tokenizer_is_refused_with_a_literal_or_a_bound_argument(tmp_path, read_only):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path), ReadOnly=read_only)
    cursor = connection.cursor()
    for sql, params in TOKENIZER_CALLS:
        with pytest.raises(access.DatabaseError, match="not authorized"):
            cursor.execute(sql, params)
    cursor.execute("SELECT COUNT(*) FROM Shippers WHERE CompanyName <> ?", ("fts3_tokenizer",))
    assert cursor.fetchone() == (3,)
    connection.close()


CHILD = """
import sys
import access
connection = access.connect(Database=sys.argv[1])
try:
    connection.cursor().execute(sys.argv[2])
except access.OperationalError as e:
    print(e, flush=True)
if sys.argv[3] == "close":
    connection.close()
"""


@pytest.mark.parametrize("sql", ["ATTACH DATABASE '/nonexistent/x.db' AS x", "VACUUM",
                                 "PRAGMA schema_version = 1"])
@pytest.mark.parametrize("ending", ["close", "exit"])
def test_close_and_exit_are_clean_after_a_refused_statement(tmp_path, sql, ending):
    path = copy_of(tmp_path, NORTHWIND)
    child = subprocess.run([sys.executable, "-c", CHILD, str(path), sql, ending], capture_output=True,
                           timeout=60, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert child.returncode == 0, child.stderr.decode(errors="replace")[-2000:]
    assert child.stdout.decode().strip().endswith("are not supported")


# --- Zero-length values --------------------------------------------------------------------

# (file, table, key column, column, value): OLE and memo columns (long
# values) and short text, on Jet 3, Jet 4 and ACE.
EMPTY_VALUES = [
    (NORTHWIND, "Categories", "CategoryID", "Picture", b""),
    ("jet4-datetest.mdb", "DateTest", "IDCol", "LongTextCol", ""),
    ("jet4-datetest.mdb", "DateTest", "IDCol", "ShortTextCol", ""),
    ("ace14-names.accdb", "keyed", "id", "blob", b""),
    ("ace14-names.accdb", "keyed", "id", "memo", ""),
    ("ace14-names.accdb", "Order Details", "ID", "Straße", ""),
]


@pytest.mark.parametrize("name, table, key, column, value", EMPTY_VALUES,
                         ids=[f"{n}:{c}" for n, _, _, c, _ in EMPTY_VALUES])
def test_zero_length_values_stay_zero_length(tmp_path, name, table, key, column, value):
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f'SELECT "{key}" FROM "{table}" ORDER BY "{key}" LIMIT 2')
    (first,), (second,) = cursor.fetchall()
    read = f'SELECT "{column}", typeof("{column}") FROM "{table}" WHERE "{key}" = ?'
    # As a parameter, and as a literal of SQL.
    cursor.execute(f'UPDATE "{table}" SET "{column}" = ? WHERE "{key}" = ?', (value, first))
    literal = "x''" if isinstance(value, bytes) else "''"
    cursor.execute(f'UPDATE "{table}" SET "{column}" = {literal} WHERE "{key}" = ?', (second,))
    kind = "blob" if isinstance(value, bytes) else "text"
    for row in (first, second):
        cursor.execute(read, (row,))
        [(stored, stored_kind)] = cursor.fetchall()
        assert (bytes(stored) if kind == "blob" else stored, stored_kind) == (value, kind)
    # A batch binds its values as arrays.
    update = f'UPDATE "{table}" SET "{column}" = ? WHERE "{key}" = ?'
    cursor.executemany(update, [(b"x" if kind == "blob" else "x", row) for row in (first, second)])
    cursor.executemany(update, [(value, first), (value, second)])
    connection.close()
    for row in (first, second):
        [(stored, stored_kind)] = rows_of(path, read, (row,))
        assert (bytes(stored) if kind == "blob" else stored, stored_kind) == (value, kind)
    assert structure_is_clean(path)


# --- Texts of several statements ----------------------------------------------------

SHIPPER = "INSERT INTO Shippers (CompanyName) VALUES (?)"


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "autocommit off"])
@pytest.mark.parametrize("text", [f"{SHIPPER}; {SHIPPER}", f"SELECT 1; {SHIPPER}", f"{SHIPPER};\n-- c\n;{SHIPPER}"])
def test_executemany_refuses_a_text_of_several_statements_before_anything_runs(tmp_path, autocommit, text):
    """As sqlite3's executemany: one statement per row, or nothing runs
    (no row written, no transaction opened)."""
    path = copy_of(tmp_path, NORTHWIND)
    before = path.read_bytes()
    connection = access.connect(Database=str(path), autocommit=autocommit)
    cursor = connection.cursor()
    with pytest.raises(access.ProgrammingError, match=r"^You can only execute one statement at a time\.$"):
        cursor.executemany(text, [("e", "f"), ("g", "x" * 60)])
    # One statement with its closing semicolon is one statement.
    cursor.executemany(SHIPPER + ";", [("h",)])
    connection.rollback()
    connection.close()
    if autocommit:
        assert rows_of(path, "SELECT CompanyName FROM Shippers WHERE ShipperID > 3") == [("h",)]
    else:
        assert path.read_bytes() == before


@pytest.mark.parametrize("text, number, quoted", [
    ("INSERT INTO Shippers (CompanyName) VALUES ('a'); SELEC 1; INSERT INTO Shippers (CompanyName) VALUES ('c')",
     2, "SELEC 1"),
    ("SELECT 1; SELEC 2 /* ; */", 2, "SELEC 2 /* ; */"),
    ("SELEC 1; SELECT 2", 1, "SELEC 1"),
])
def test_a_statement_that_fails_to_prepare_is_quoted_alone(tmp_path, text, number, quoted):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    with pytest.raises(access.OperationalError) as raised:
        connection.cursor().execute(text)
    connection.close()
    before = "no statement of the text took effect" if number == 1 else "statement 1 before it took effect"
    assert str(raised.value).endswith(f' (statement {number} of the text, "{quoted}"; {before})')


INSERTS = "; ".join(f"INSERT INTO Shippers (CompanyName) VALUES ('r{i}')" for i in range(300))


@pytest.mark.parametrize("text, rowcount", [
    (f"{INSERTS}; SELECT count(*) FROM Shippers", 1),
    ("DELETE FROM [Order Details] WHERE OrderID = 10248; SELECT 1", 1),
    ("DELETE FROM [Order Details] WHERE OrderID = 10248; SELECT ShipperID FROM Shippers", 3),
    (f"{INSERTS}; SELECT 1 WHERE 0", 0),
    (f"SELECT 1; {INSERTS}", 300),
    ("SELECT 1; DELETE FROM [Order Details] WHERE OrderID = 10248; PRAGMA query_only = 0", 3),
])
def test_rowcount_of_a_text_is_the_rows_its_last_statement_gives_else_those_changed(tmp_path, text, rowcount):
    path = copy_of(tmp_path, NORTHWIND)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(text)
    assert cursor.rowcount == rowcount
    connection.close()
