"""Connections and cursors on real files: value types, pandas, misuse and its
exact messages, refused files, damaged copies, file locks and the demo.

The shared files are opened with ReadOnly=True; a test that opens a file
writable works on a copy in a temporary folder."""
import datetime
import decimal
import os
import shutil
import subprocess
import sys

import pytest

import access
from crosscheck import DATA, ROOT, mdb_rows, readable_files

NORTHWIND = DATA / "jet3-northwind.mdb"


def connect(path=NORTHWIND, **keys):
    return access.connect(Database=str(path), ReadOnly=True, **keys)


def value_of(path, sql):
    connection = connect(DATA / path)
    try:
        cursor = connection.cursor()
        cursor.execute(sql)
        return cursor.fetchone()[0]
    finally:
        connection.close()


# --- Value types ----------------------------------------------------------------

@pytest.mark.parametrize("path, sql, kind, expected", [
    # Yes/No
    ("jet3-northwind.mdb", "SELECT Discontinued FROM Products WHERE ProductID = 5", bool, True),
    # Byte, Integer, Long Integer, Large Number
    ("jet3-indexcodes.mdb", "SELECT data FROM Table9 WHERE name = 'row1'", int, 127),
    ("jet3-northwind.mdb", 'SELECT Quantity FROM "Order Details" WHERE OrderID = 10248 AND ProductID = 11', int, 12),
    ("jet3-northwind.mdb", "SELECT OrderID FROM Orders WHERE OrderID = 10330", int, 10330),
    ("ace16-bigint.accdb", 'SELECT "Numeric" FROM "Table"', int, 42),
    # Single, Double
    ("jet3-northwind.mdb", 'SELECT Discount FROM "Order Details" WHERE OrderID = 10250 AND ProductID = 51', float,
     0.15000000596046448),
    ("jet3-indexcodes.mdb", "SELECT data FROM Table4 WHERE name = 'row1'", float, 3245.0),
    # Currency (four places) and Decimal (the column's scale), as mdb-export prints them
    ("jet3-northwind.mdb", "SELECT Freight FROM Orders WHERE OrderID = 10330", decimal.Decimal,
     decimal.Decimal("12.7500")),
    ("ace14-calc.accdb", "SELECT Popularity FROM Table1 WHERE ID = 1", decimal.Decimal, decimal.Decimal("50.325000")),
    # Date/Time, before 1900 too, and Date/Time Extended with microseconds
    ("jet3-northwind.mdb", "SELECT OrderDate FROM Orders WHERE OrderID = 10330", datetime.datetime,
     datetime.datetime(1994, 11, 16)),
    ("ace12-olddates.accdb", "SELECT * FROM Table1 WHERE ID = 3", int, 3),
    ("ace17-extdate.accdb", "SELECT DateExt FROM Table1 WHERE ID = 6", datetime.datetime,
     datetime.datetime(2021, 6, 14, 22, 45, 12, 345678)),
    # Short Text, Long Text, text outside the Basic Multilingual Plane
    ("jet3-northwind.mdb", "SELECT CompanyName FROM Shippers WHERE ShipperID = 1", str, "Speedy Express"),
    ("jet3-northwind.mdb", "SELECT Notes FROM Employees WHERE EmployeeID = 1", str, None),
    ("ace14-emoticons.accdb", "SELECT data FROM data WHERE key = 128512", str, "a\U0001F600a"),
    # Replication ID
    ("jet3-indexcodes.mdb", "SELECT data FROM Table13 LIMIT 1", str, None),
    # OLE Object
    ("jet3-northwind.mdb", "SELECT Picture FROM Categories WHERE CategoryID = 1", access.binary, None),
    # NULL
    ("jet3-northwind.mdb", "SELECT Region FROM Suppliers WHERE SupplierID = 1", type(None), None),
])
def test_value_types(path, sql, kind, expected):
    value = value_of(path, sql)
    assert type(value) is kind
    if expected is not None:
        assert value == expected


def test_values_that_mdbtools_prints_in_full():
    # Dates before 1900 (mdbtools misprints them; the stored day numbers are
    # checked by the jet-dump test): the module gives the same as jet-dump.
    assert value_of("ace12-olddates.accdb", "SELECT * FROM Table1 WHERE ID = 3") == 3
    connection = connect(DATA / "ace12-olddates.accdb")
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM Table1 ORDER BY ID")
    dates = [row[1] for row in cursor.fetchall()]
    assert datetime.datetime(1492, 1, 10) in dates and datetime.datetime(1582, 10, 15) in dates
    connection.close()
    # The longest memo of the test files (their memos fit in one page) and a
    # full-length Short Text(255) of non-ASCII text.
    notes = value_of("jet3-northwind.mdb", "SELECT Notes FROM Employees ORDER BY length(Notes) DESC")
    assert len(notes) == 448
    unicode = value_of("jet4-unicodecomp.mdb", 'SELECT "Unicode" FROM "Table" WHERE length("Unicode") = 255')
    assert len(unicode) == 255 and any(ord(c) > 127 for c in unicode)
    guid = value_of("jet3-indexcodes.mdb", "SELECT data FROM Table13 LIMIT 1")
    assert len(guid) == 38 and guid[0] == "{" and guid[-1] == "}"
    picture = value_of("jet3-northwind.mdb", "SELECT Picture FROM Categories WHERE CategoryID = 1")
    assert len(bytes(picture)) > 1000


def test_description_and_row_count():
    connection = connect()
    cursor = connection.cursor()
    assert cursor.rowcount == -1 and cursor.description is None and cursor.rownumber is None
    cursor.execute("SELECT ShipperID, CompanyName, Phone FROM Shippers")
    assert cursor.rowcount == 3 and cursor.rownumber == 0
    names = [d.name for d in cursor.description]
    assert names == ["ShipperID", "CompanyName", "Phone"]
    company = cursor.description[1]
    assert company[0] == "CompanyName" and company[1] == company.type_code == 5001
    assert isinstance(company.display_size, int) and company.precision is None and company.null_ok is False
    cursor.fetchone()
    assert cursor.rownumber == 1 and cursor.rowcount == 3
    cursor.execute("SELECT COUNT(*) AS n FROM Orders")
    assert cursor.fetchall() == [(830,)]
    connection.close()


def test_row_types_parameters_and_scrolling():
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("SELECT ShipperID, CompanyName FROM Shippers WHERE ShipperID >= :low ORDER BY ShipperID",
                   {"LOW": 2})
    assert cursor.fetchall() == [(2, "United Package"), (3, "Federal Shipping")]
    cursor.execute("SELECT CompanyName FROM Shippers WHERE ShipperID = :a OR ShipperID = :b ORDER BY 1", 1, 3)
    assert [r[0] for r in cursor] == ["Federal Shipping", "Speedy Express"]
    cursor.execute("SELECT OrderID FROM Orders WHERE OrderDate = :d AND Freight > :f ORDER BY OrderID",
                   (datetime.datetime(1994, 11, 16), decimal.Decimal("10")))
    assert cursor.fetchall() == [(10330,), (10331,)]
    cursor.rowtype = "Dict"
    assert cursor.rowtype is dict
    cursor.execute("SELECT ShipperID AS id FROM Shippers ORDER BY 1")
    assert cursor.fetchmany(2) == [{"id": 1}, {"id": 2}]
    cursor.scroll(0, "absolute")
    assert cursor.rownumber == 0 and cursor.fetchone() == {"id": 1}
    cursor.scroll(2, "ABSOLUTE")
    assert cursor.fetchone() == {"id": 3} and cursor.fetchone() is None
    cursor.scroll(-2, "Relative")
    assert cursor.fetchall() == [{"id": 2}, {"id": 3}]
    cursor.rowtype = list
    cursor.execute("SELECT ShipperID FROM Shippers ORDER BY 1")
    assert cursor.next() == [1]
    assert list(cursor) == [[2], [3]]
    with pytest.raises(StopIteration):
        cursor.next()
    cursor.executemany("SELECT :x", [])
    assert cursor.rowcount == 0
    connection.close()


def test_pandas_read_sql():
    pandas = pytest.importorskip("pandas")
    connection = connect()
    frame = pandas.read_sql("SELECT * FROM Orders", connection)
    _, their_rows = mdb_rows(NORTHWIND, "Orders")
    assert len(frame) == len(their_rows) == 830
    assert str(frame["OrderDate"].dtype).startswith("datetime64")
    connection.close()


# --- Misuse -----------------------------------------------------------------------

def closed_cursor(connection):
    cursor = connection.cursor()
    cursor.close()
    return cursor


def cursor_of_closed_connection(_):
    connection = connect()
    cursor = connection.cursor()
    connection.close()
    return cursor


def executed(sql):
    def make(connection):
        cursor = connection.cursor()
        cursor.execute(sql)
        return cursor
    return make


@pytest.mark.parametrize("make, call, error, message", [
    (closed_cursor, lambda c: c.execute("SELECT 1"), access.InterfaceError, "the cursor already closed"),
    (closed_cursor, lambda c: c.fetchone(), access.InterfaceError, "the cursor already closed"),
    (closed_cursor, lambda c: c.close(), access.InterfaceError, "the cursor already closed"),
    (cursor_of_closed_connection, lambda c: c.fetchall(), access.InterfaceError, "the cursor already closed"),
    (cursor_of_closed_connection, lambda c: c.execute("SELECT 1"), access.InterfaceError,
     "the cursor already closed"),
    (lambda conn: conn.cursor(), lambda c: c.fetchone(), access.ProgrammingError,
     "cannot fetch from a cursor which is not executed yet"),
    (lambda conn: conn.cursor(), lambda c: c.execute(), access.ProgrammingError, "no query specified"),
    (lambda conn: conn.cursor(), lambda c: c.execute("  "), access.ProgrammingError, "invalid query specified"),
    (lambda conn: conn.cursor(), lambda c: c.execute(b"SELECT 1"), access.ProgrammingError,
     "invalid query specified"),
    (lambda conn: conn.cursor(), lambda c: c.executemany(" ", []), access.ProgrammingError,
     "cannot execute a cursor with an empty query"),
    (lambda conn: conn.cursor(), lambda c: c.callproc("p"), access.OperationalError,
     "SQLite does not support stored procedures"),
    (lambda conn: conn.cursor("named"), lambda c: (c.execute("SELECT 1"), c.execute("SELECT 1")),
     access.ProgrammingError, "named cursor can not be executed more than once"),
    (executed("SELECT 1"), lambda c: c.scroll(5, "absolute"), IndexError, "invalid scroll value"),
    (executed("SELECT 1"), lambda c: c.scroll(-1), IndexError, "invalid scroll value"),
    (executed("SELECT 1"), lambda c: c.scroll(0, "sideways"), access.ProgrammingError, "invalid scroll mode"),
    (executed("SELECT 1"), lambda c: setattr(c, "rowtype", "set"), access.ProgrammingError,
     "invalid row type"),
    (executed("SELECT 1"), lambda c: setattr(c, "rowtype", 5), access.ProgrammingError, "invalid row type"),
    (lambda conn: conn.cursor(), lambda c: c.execute("SELECT :a", {"b": 1}), access.OperationalError,
     "no value for parameter `a` (`b` names no parameter)"),
    (lambda conn: conn.cursor(), lambda c: c.execute("SELECT :a", (1, 2)), access.OperationalError,
     "incorrect number of parameter values, expected 1, given 2"),
    (lambda conn: conn.cursor(), lambda c: c.execute("SELECT :a", {"a": 1, "b": 2}), access.OperationalError,
     "incorrect number of parameter values, expected 1, given 2"),
    (lambda conn: conn.cursor(), lambda c: (c.setinputsizes([1, 2]), c.execute("SELECT :a, :b", 1, 2)),
     access.OperationalError, "incorrect number of inputsizes, expected 2"),
    (lambda conn: conn.cursor(), lambda c: c.execute("SELECT :a", object()), access.ProgrammingError,
     "Error binding parameter a: type 'object' is not supported"),
    (lambda conn: conn.cursor(), lambda c: c.execute("DROP TABLE Shippers"), access.OperationalError,
     "CREATE, ALTER and DROP statements are not supported"),
    (lambda conn: conn.cursor(), lambda c: c.execute("create table t (a int)"), access.OperationalError,
     "CREATE, ALTER and DROP statements are not supported"),
    (lambda conn: conn.cursor(), lambda c: c.execute("SELECT 1; DROP TABLE Shippers"), access.OperationalError,
     "CREATE, ALTER and DROP statements are not supported"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_cursor_misuse(make, call, error, message):
    connection = connect()
    cursor = make(connection)
    with pytest.raises(error) as raised:
        call(cursor)
    assert str(raised.value) == message
    # Shippers still reads, and the connection stays usable.
    if not connection.connectstring or cursor.connection is connection:
        try:
            check = connection.cursor()
        except access.InterfaceError:
            return
        check.execute("SELECT COUNT(*) FROM Shippers")
        assert check.fetchone() == (3,)
    connection.close()


def test_state_after_closing():
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM Shippers")
    description = cursor.description
    connection.close()
    assert cursor.rowcount == -1 and cursor.lastrowid is None and cursor.rownumber is None
    assert cursor.description is description and cursor.connection is connection
    for call in (connection.close, connection.commit, connection.cursor, connection.cleartypecast,
                 lambda: connection.addtypecast(5001, str), lambda: connection.autocommit,
                 lambda: setattr(connection, "autocommit", False)):
        with pytest.raises(access.InterfaceError, match="^connection is closed$"):
            call()
    assert connection.id is None and connection.pooled is None and connection.pool_id is None
    assert "connected=False" in repr(connection)


def test_connection_misuse_and_keywords(tmp_path):
    with pytest.raises(access.ProgrammingError, match="^incorrect number of arguments$"):
        access.connect("a", "b")
    with pytest.raises(TypeError):
        access.connect(5)
    connection = connect()
    assert connection.connectstring == f"Database={NORTHWIND};ReadOnly=True"
    for value, kind in ((1, "int"), ("yes", "str"), (None, "NoneType")):
        with pytest.raises(access.ProgrammingError) as raised:
            connection.autocommit = value
        assert str(raised.value) == f"invalid param type: connection.autocommit accepts True or False, not {kind}"
    assert connection.autocommit is True
    connection.autocommit = False
    assert connection.autocommit is False
    connection.commit()
    connection.rollback()
    assert connection.Error is access.Error
    connection.close()
    # A keyword value with separators reaches its key whole.
    odd = tmp_path / "a;b=c.mdb"
    shutil.copy(NORTHWIND, odd)
    connection = access.connect(Database=str(odd), ReadOnly=True)
    assert connection.connectstring == f'Database="{odd}";ReadOnly=True'
    connection.close()


@pytest.mark.parametrize("args, keywords, error, message", [
    # A NUL would cut the file name where the system reads it.
    ((), {"Database": "{path}\x00x"}, ValueError, "embedded null character in Database"),
    (("Database={path}\x00x",), {}, ValueError, "embedded null character in the connection string"),
    (("Database={path}",), {"ReadOnly\x00": True}, ValueError, "embedded null character in a keyword name"),
    # One key under two of its names is given twice.
    (("Database={path};Read Only=True;ReadOnly=False",), {}, access.OperationalError,
     "Connection parameter can't be added twice: ReadOnly"),
    (("Database={path};Read Only=True",), {"ReadOnly": False}, access.OperationalError,
     "Connection parameter can't be added twice: ReadOnly"),
], ids=["nul-keyword", "nul-string", "nul-name", "synonyms", "synonym-keyword"])
def test_refused_connection_strings_open_nothing(tmp_path, args, keywords, error, message):
    path = tmp_path / "a.mdb"
    shutil.copy(NORTHWIND, path)
    before = path.read_bytes()
    args = tuple(a.replace("{path}", str(path)) for a in args)
    keywords = {k: v.replace("{path}", str(path)) if isinstance(v, str) else v for k, v in keywords.items()}
    with pytest.raises(error) as raised:
        access.connect(*args, **keywords)
    assert str(raised.value) == message
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.mdb"]


# The switches take True, False, 1 or 0 (any case, in keywords and in the
# connection string alike); any other value is refused by name.
SWITCHES = {"ReadOnly": "readonly", "ExclusiveLock": "ExclusiveLock", "DisablePooling": "disable_pooling",
            "Autocommit": "autocommit"}


@pytest.mark.parametrize("name", list(SWITCHES))
@pytest.mark.parametrize("value, on", [(True, True), (False, False), (1, True), (0, False), ("tRUE", True),
                                       ("False", False), (" 1 ", True), (2, None), (-1, None), ("yes", None),
                                       (1.0, None), ("", None)])
@pytest.mark.parametrize("form", ["keyword", "string"])
def test_a_switch_takes_true_false_1_or_0_and_names_itself_refusing_others(tmp_path, name, value, on, form):
    path = tmp_path / "a.mdb"
    shutil.copy(DATA / "jet4-empty.mdb", path)
    path.chmod(0o644)
    key = SWITCHES[name] if form == "keyword" else name
    try:
        if form == "keyword":
            connection = access.connect(Database=str(path), **{key: value})
        else:
            connection = access.connect(f"Database={path};{key}={value}")
    except access.OperationalError as e:
        assert on is None, str(e)
        assert str(e) == (f"Invalid connection parameter or value:\r\n  {name}={value}\r\n"
                          f"'{value}' is not a valid boolean value: {name} accepts True, False, 1 or 0")
        return
    try:
        assert on is not None, f"{key}={value!r} was taken"
        assert connection.autocommit is (on if name == "Autocommit" else True)
    finally:
        connection.close()


# --- Refused and damaged files, locks ----------------------------------------------------

@pytest.mark.parametrize("path, message", [
    (DATA / "no-such-file.mdb", f"Database file does not exist: {DATA / 'no-such-file.mdb'}"),
    (DATA / "ace14-encrypted.accdb", "Encrypted databases are not supported yet"),
])
def test_refused_files(path, message):
    with pytest.raises(access.OperationalError) as raised:
        connect(path)
    assert str(raised.value) == message
    assert raised.value.error_code == "0"


def test_unicode_charset_is_refused_for_jet3_only():
    # Jet 3 keeps its text in an 8-bit code page; later formats store
    # UTF-16 whatever the character set says.
    with pytest.raises(access.OperationalError) as raised:
        connect(NORTHWIND, Charset="acUNICODE")
    assert str(raised.value) == (
        "Charset acUNICODE cannot be used with a Jet 3 file: Jet 3 stores text in an 8-bit code page")
    for name, table in (("jet4-unicodecomp.mdb", "Table"), ("ace14-names.accdb", "Ünïcødé Tåble")):
        rows = []
        for keys in ({}, {"Charset": "acUNICODE"}):
            connection = connect(DATA / name, **keys)
            cursor = connection.cursor()
            cursor.execute(f"SELECT * FROM [{table}]")
            rows.append(cursor.fetchall())
            connection.close()
        assert rows[0] and rows[1] == rows[0]


def test_fifo_and_folder_are_refused_without_waiting(tmp_path):
    # Opening a FIFO for reading would wait for a writer: the probe runs in a
    # child process under a time limit.
    fifo = tmp_path / "pipe.mdb"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.mdb"
    folder.mkdir()
    script = (
        "import sys, access\n"
        "for read_only in (True, False):\n"
        "    try:\n"
        "        access.connect(Database=sys.argv[1], ReadOnly=read_only)\n"
        "    except access.OperationalError as e:\n"
        "        print(e)\n")
    for path, reason in ((fifo, "Not a regular file"), (folder, "Is a directory")):
        r = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, timeout=60)
        assert r.returncode == 0, r.stderr.decode(errors="replace")[-2000:]
        assert r.stdout.decode().splitlines() == [f'Unable to open file "{path}": {reason}'] * 2


def damaged_copies(tmp_path):
    """Copies damaged as the storage damage tests damage them."""
    jet4 = (DATA / "jet4-query.mdb").read_bytes()
    page = 4096
    yield "empty", b""
    yield "truncated", jet4[:3000]
    yield "version", jet4[:20] + b"\x04" + jet4[21:]
    yield "no catalog", jet4[:2 * page] + bytes(page) + jet4[3 * page:]
    for number in range(1, min(len(jet4) // page, 40)):
        damaged = bytearray(jet4)
        damaged[number * page + 8:number * page + 200] = bytes(range(192))
        yield f"page {number}", bytes(damaged)
    north = bytearray(NORTHWIND.read_bytes())
    for number in range(1, min(len(north) // 2048, 60), 3):
        damaged = bytearray(north)
        damaged[number * 2048:number * 2048 + 2048] = b"\xff" * 2048
        yield f"northwind page {number}", bytes(damaged)
    # One column name of a table definition damaged: its length word longer
    # or shorter (the names after it shift), or a character of it zero
    # (SQLite then cannot read the table's declaration: the table is set
    # aside).
    table1 = (DATA / "ace14-table1.accdb").read_bytes()
    name = "Data".encode("utf-16-le")
    at = table1.find(len(name).to_bytes(2, "little") + name)
    assert at > 0
    for length in (len(name) + 1, len(name) + 2, len(name) + 6, 1, 0xFFFF):
        damaged = bytearray(table1)
        damaged[at:at + 2] = length.to_bytes(2, "little")
        yield f"column name length {length}", bytes(damaged)
    for position in (0, 1, 3):
        damaged = bytearray(table1)
        damaged[at + 2 + 2 * position:at + 4 + 2 * position] = b"\0\0"
        yield f"column name with a zero character at {position}", bytes(damaged)


def test_damaged_copies_raise_errors_never_crash(tmp_path):
    # Each copy runs in a child process that opens it, reads what it can,
    # closes and exits: a crash (in the reads, the close or the exit, where
    # the sanitizer module also reports bad memory) ends it with a signal
    # or a failing status. A second child leaves the closing to the exit.
    script = tmp_path / "probe.py"
    script.write_text(
        "import sys, access\n"
        "try:\n"
        "    c = access.connect(Database=sys.argv[1], ReadOnly=True)\n"
        "except access.Error:\n"
        "    sys.exit(0)\n"
        "cur = c.cursor()\n"
        "def run(sql):\n"
        "    try:\n"
        "        cur.execute(sql)\n"
        "        return cur.fetchall()\n"
        "    except access.Error:\n"
        "        return []\n"
        "for (t,) in run('SELECT name FROM sqlite_master'):\n"
        "    run('SELECT * FROM \"%s\"' % t.replace('\"', '\"\"'))\n"
        "# A table SQLite cannot declare fails only the statements naming it.\n"
        "assert run('SELECT 1') == [(1,)]\n"
        "if sys.argv[2] == 'close':\n"
        "    c.close()\n")
    for name, content in damaged_copies(tmp_path):
        path = tmp_path / ("damaged-name.mdb" if name.startswith("column name") else "damaged.mdb")
        path.write_bytes(content)
        for ending in ("close", "exit"):
            r = subprocess.run([sys.executable, str(script), str(path), ending], capture_output=True, timeout=120)
            assert r.returncode == 0, (name, ending, r.returncode, r.stderr.decode(errors="replace")[-2000:])


def shippers_damaged(tmp_path, offset, value):
    """A copy of Northwind whose Shippers definition page holds `value` at
    `offset`, given from the start of the name "CompanyName" there (its
    length byte) or, as a negative number, from the start of the page."""
    page_size = 2048
    connection = connect()
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT Id FROM MSysObjects WHERE Name = 'Shippers' AND Type = 1")
        page = cursor.fetchone()[0] & 0xFFFFFF
    finally:
        connection.close()
    data = bytearray(NORTHWIND.read_bytes())
    definition = data[page * page_size:(page + 1) * page_size]
    name = b"CompanyName"
    assert definition.count(bytes([len(name)]) + name) == 1
    at = page * page_size + (definition.find(bytes([len(name)]) + name) + offset if offset >= 0 else -offset - 1)
    data[at] = value
    path = tmp_path / "damaged.mdb"
    path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("offset, value, why", [
    # A zero in the column's name: a name that SQL text would cut short.
    (3, 0, 'Database file damaged: table "Shippers" (its definition at page 581): the name of column 2 holds a '
           'NUL character after "Co"'),
    (1, 0, 'Database file damaged: table "Shippers" (its definition at page 581): the name of column 2 holds a '
           'NUL character after ""'),
    # The page is not a table definition, or its counts do not fit it.
    (-1, 0x01, 'Looking for "Shippers" at page 581, but page type is 1'),
    (-26, 0xFF, 'Damaged definition of table "Shippers": counts beyond its size'),
], ids=["zero in a name", "zero first", "page type", "column count"])
def test_a_table_that_cannot_be_read_or_declared_fails_alone(tmp_path, offset, value, why):
    connection = connect(shippers_damaged(tmp_path, offset, value))
    try:
        cursor = connection.cursor()
        message = f'Table "Shippers" cannot be used: {why}'
        for sql in ("SELECT * FROM Shippers", "SELECT COUNT(*) FROM main.[shippers]",
                    "SELECT o.OrderID FROM Orders o JOIN Shippers s ON s.ShipperID = o.ShipVia"):
            with pytest.raises(access.OperationalError) as raised:
                cursor.execute(sql)
            assert str(raised.value) == message
        # A stored query that reads it says why it cannot run.
        with pytest.raises(access.OperationalError) as raised:
            cursor.execute("SELECT COUNT(*) FROM Invoices")
        assert str(raised.value) == f'Stored query "Invoices" cannot run: {message}'
        # Everything else works: other tables, views, the catalog, metadata.
        for sql, expected in [("SELECT 1", (1,)), ("SELECT COUNT(*) FROM Customers", (91,)),
                              ('SELECT COUNT(*) FROM "Current Product List"', (69,)),
                              ("SELECT COUNT(*) FROM MSysObjects WHERE Name = 'Shippers'", (1,))]:
            cursor.execute(sql)
            assert cursor.fetchone() == expected, sql
        cursor.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
        tables = {name for (name,) in cursor.fetchall()}
        assert "Shippers" not in tables and {"Orders", "Customers", "Products"} <= tables
    finally:
        connection.close()


# Damaged definitions whose parts disagree: each error says the file is
# damaged and where. (file, {offset: byte}, statement, the message's end.)
@pytest.mark.parametrize("name, edits, sql, message", [
    # An index names a column number the table lacks.
    ("jet3-indexcodes.mdb", {366749: 200}, "SELECT * FROM Table5_desc",
     'Table "Table5_desc" cannot be used: Database file damaged: table "Table5_desc" (its definition at page 179): '
     'index #1 names column number 51455, which the table does not have'),
    # A logical index names a real index the table lacks.
    ("ace14-index.accdb", {319809: 43}, "SELECT * FROM Table2",
     'Table "Table2" cannot be used: Database file damaged: table "Table2" (its definition at page 78): '
     'logical index #1 names real index #43, which the table does not have (it has 2)'),
    # A length that reads past the definition's bytes, in a table and in
    # the catalog.
    ("ace17-extdate.accdb", {364852: 204}, "SELECT * FROM Table1",
     'Table "Table1" cannot be used: Database file damaged: table "Table1" (its definition at page 89): '
     'invalid page data: 52244 bytes at offset 309, data ends at 4096'),
    ("jet4-datetest.mdb", {8831: 109}, None,
     'Database file damaged: table "MSysObjects" (its definition at page 2): invalid page data: 27918 bytes at '
     'offset 640, data ends at 4096'),
    # The table's usage map points at a row its page does not have.
    ("jet4-queries3.mdb", {114743: 96}, "SELECT * FROM Kinds",
     'Table "Kinds" cannot be used: Database file damaged: table "Kinds" (its definition at page 28): '
     'invalid usage map row 96 on page 29'),
    # A column of the queries' table has another type: the rows would give
    # no query part, or fall to no query, and each query would select
    # nothing.
    ("jet4-queries.mdb", {16459: 57}, "SELECT * FROM q_names",
     'Stored query "q_names" cannot run: Database file damaged: table "MSysQueries" (its definition at page 4): '
     'column "Attribute" has type code 57, not 2'),
    ("ace12-sample.accdb", {16609: 3}, "SELECT * FROM [~sq_rrptAssetListingInNumberOrder]",
     'Stored query "~sq_rrptAssetListingInNumberOrder" cannot run: Database file damaged: table "MSysQueries" (its '
     'definition at page 4): column "ObjectId" has type code 3, not 4'),
    # The catalog's own column "Type" renamed.
    ("ace12-compindex.accdb", {8977: 243}, None,
     'Database file damaged: table "MSysObjects" (its definition at page 2): it has no column "Type"'),
    # A calculated column reads a column whose name changed.
    ("ace14-calc.accdb", {352815: 2}, "UPDATE Table1 SET FirstName = 'x'",
     'Database file damaged: table "Table1" (its definition at page 86): calculated column "LastFirstLen" '
     '(Len([LastFirst])) reads field "LASTFIRST", which the table does not have'),
    # The catalog lost the entry of the queries' table.
    ("jet4-queries3.mdb", {81239: 0, 60905: 255, 61083: 149, 61182: 14, 57790: 240, 60896: 227, 61429: 110,
                           57481: 0}, "SELECT * FROM q3_mod_zero",
     'Stored query "q3_mod_zero" cannot run: Database file damaged: the system catalog (its definition at page 2) '
     'has no "MSysQueries" entry'),
    # A stored query reads one that cannot run for a damaged table: the
    # reason goes along the chain.
    ("jet3-northwind.mdb", {920191: 0}, "SELECT * FROM [Category Sales for 1995]",
     'Stored query "Category Sales for 1995" cannot run: it reads from stored query "Product Sales for 1995", '
     'which cannot run: Table "Orders" cannot be used: Database file damaged: table "Orders" (its definition at '
     'page 449): index #3 names column number 255, which the table does not have'),
], ids=["index column", "real index", "past the definition", "past the catalog's definition", "usage map",
        "query column type", "query id type", "catalog column", "calculated column", "no MSysQueries", "query chain"])
def test_a_damaged_definition_says_the_file_is_damaged_and_where(tmp_path, name, edits, sql, message):
    data = bytearray((DATA / name).read_bytes())
    for at, value in edits.items():
        data[at] = value
    path = tmp_path / name
    path.write_bytes(bytes(data))
    with pytest.raises(access.OperationalError) as raised:
        connection = access.connect(Database=str(path), DisablePooling=True)
        try:
            connection.cursor().execute(sql)
        finally:
            connection.rollback()
            connection.close()
    assert str(raised.value) == message


def test_read_only_connections_share_a_file_and_writable_ones_lock_it(tmp_path):
    first, second = connect(), connect()
    for connection in (first, second):
        cursor = connection.cursor()
        cursor.execute("SELECT COUNT(*) FROM Shippers")
        assert cursor.fetchone() == (3,)
    first.close()
    second.close()
    copy = tmp_path / "copy.mdb"
    shutil.copy(NORTHWIND, copy)
    writable = access.connect(Database=str(copy))
    with pytest.raises(access.OperationalError):
        access.connect(Database=str(copy))
    with pytest.raises(access.OperationalError):
        access.connect(Database=str(copy), ReadOnly=True)
    writable.close()
    again = access.connect(Database=str(copy))
    again.close()


# --- The demo ----------------------------------------------------------------------

def demo(*args):
    return subprocess.run([str(ROOT / "scripts" / "demo"), *map(str, args)], capture_output=True, timeout=600)


def test_demo_prints_a_query_as_a_table():
    r = demo(NORTHWIND, "SELECT * FROM Shippers")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.decode("utf-8").splitlines()
    assert "ShipperID" in lines[0] and "CompanyName" in lines[0]
    body = [line for line in lines if "Express" in line or "Package" in line or "Federal" in line]
    assert len(body) == 3 and "(503) 555-9831" in body[0]
    assert lines[-1] == "(3 rows)"


def test_demo_lists_tables_and_views():
    r = demo(NORTHWIND)
    assert r.returncode == 0, r.stderr
    out = r.stdout.decode("utf-8")
    assert "Shippers" in out and "Umsätze" in out and "Ten Most Expensive Products" in out
    r = demo(DATA / "ace14-encrypted.accdb")
    assert r.returncode == 1
    assert r.stderr.decode().strip().endswith("Encrypted databases are not supported yet")


def test_demo_uses_the_installed_module_else_builds_visibly(tmp_path):
    # A copy of the script without the sources: it can only run with a
    # module that the Python in use imports.
    (tmp_path / "scripts").mkdir()
    script = tmp_path / "scripts" / "demo"
    shutil.copy(ROOT / "scripts" / "demo", script)
    run = lambda python: subprocess.run([str(script), str(NORTHWIND), "SELECT COUNT(*) AS n FROM Shippers"],
                                        capture_output=True, timeout=600, env={**os.environ, "PYTHON": python})
    r = run(sys.executable)
    assert r.returncode == 0 and r.stderr == b"", r.stderr
    assert r.stdout.decode().splitlines()[-3:] == ["-", "3", "(1 row)"]
    # A Python without the module: the build starts, and says so.
    bare = tmp_path / "bare-python"
    bare.write_text(f'#!/bin/sh\nunset PYTHONPATH\nexec "{sys.executable}" -S -s "$@"\n')
    bare.chmod(0o755)
    r = run(str(bare))
    lines = r.stderr.decode().splitlines()
    assert r.returncode != 0
    assert lines[0] == f"scripts/demo: the module is not installed in {bare}; building it in {tmp_path}/build"
    assert any("CMakeLists.txt" in line for line in lines[1:]), lines


def test_empty_values_are_not_null():
    connection = connect()
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT '', NULL, X'', Left(CompanyName, 0) FROM Shippers WHERE ShipperID = 1")
        assert cursor.fetchall() == [("", None, b"", "")]
    finally:
        connection.close()


CATALOG_TABLES = """SELECT Name, Type, Flags FROM MSysObjects
 WHERE ParentId = (SELECT Id FROM MSysObjects WHERE Name = 'Tables' AND ParentId = 251658240)
 ORDER BY Name"""


@pytest.mark.parametrize("path", readable_files(), ids=lambda p: p.name)
def test_the_tables_made_at_connect_are_the_catalogs_user_and_linked_tables(path):
    connection = connect(path)
    try:
        cursor = connection.cursor()
        cursor.execute(CATALOG_TABLES)
        listed = [name for name, kind, flags in cursor.fetchall()
                  if (kind == 1 and not flags & 0x80000002) or kind in (4, 6)]
        cursor.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")
        made = [name for (name,) in cursor.fetchall()]
        assert made[0] == "MSysObjects"
        # In the catalog's name order; a link that cannot be opened says why.
        assert made[1:] == [name for name in listed if name in made]
        for name in set(listed) - set(made):
            with pytest.raises(access.OperationalError, match=f'Linked table "{name}"'):
                cursor.execute(f"SELECT * FROM [{name}]")
    finally:
        connection.close()
