"""Where Python values meet the module: batches that bind every row as it
would bind alone (and never crash on a row of another type), missing and
unsupported values, date parameters, description items and binary values as
sequences, cursors and connections in reference cycles, errors of the right
class, and statements of very many parameters.

Tests that write work on a copy in a temporary folder."""
import datetime
import gc
import itertools
import pickle
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import uuid

import pytest

import access
from crosscheck import DATA

NORTHWIND = DATA / "jet3-northwind.mdb"


def copy_of(tmp_path, name):
    copy = tmp_path / name
    shutil.copy(DATA / name, copy)
    return copy


def read_only(path):
    return access.connect(Database=str(path), ReadOnly=True)


# --- Batches ----------------------------------------------------------------------

def test_rows_of_other_types_in_one_batch_do_not_crash(tmp_path):
    # The child process stands for the interpreter a crash would end.
    path = copy_of(tmp_path, "ace14-table1.accdb")
    script = textwrap.dedent("""
        import sys, access
        connection = access.connect(Database=sys.argv[1])
        cursor = connection.cursor()
        rows = [[0], ["x" * 300000], [b"\\x00" * 16]]
        for batch in (rows, rows[:2], rows[1:], [rows[0], rows[2]]):
            try:
                cursor.executemany("INSERT INTO Table1 (Data) VALUES (?)", batch)
                print("stored")
            except access.Error as e:
                print(type(e).__name__)
        # A long text given for a parameter of another type.
        cursor.setinputsizes((int,))
        try:
            cursor.execute("SELECT ?", ("7" * 300000,))
            print("stored")
        except access.Error as e:
            print(type(e).__name__)
        """)
    r = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr.decode(errors="replace")[-2000:]
    # The long text does not fit Short Text; the bytes are refused there.
    assert r.stdout.decode().split() == ["DataError", "DataError", "DataError", "OperationalError",
                                         "OperationalError"]


# Values for one Short Text column; every order of them is tried.
BATCH_VALUES = [
    [0, "y"],
    [b"abc", "y"],
    [b"\x00" * 16, "y"],
    [memoryview(b"ab"), "y"],
    [None, 1.5, "z"],
    [True, 12, "t"],
    [datetime.date(2020, 1, 2), "d"],
    [datetime.datetime(2020, 1, 2, 3, 4, 5), 7],
]


def outcome(cursor, rows):
    """What a batch of rows leaves in the table: the stored texts, or the
    class of the error (the table left as it was)."""
    cursor.execute("DELETE FROM Table1")
    try:
        cursor.executemany("INSERT INTO Table1 (Data) VALUES (?)", rows)
    except access.Error as e:
        cursor.execute("SELECT COUNT(*) FROM Table1")
        assert cursor.fetchone() == (0,)
        return type(e).__name__
    cursor.execute("SELECT Data FROM Table1 ORDER BY ID")
    return [v for (v,) in cursor.fetchall()]


@pytest.mark.parametrize("values", BATCH_VALUES, ids=[repr(v) for v in BATCH_VALUES])
def test_every_row_of_a_batch_binds_as_it_would_alone(tmp_path, values):
    connection = access.connect(Database=str(copy_of(tmp_path, "ace14-table1.accdb")))
    cursor = connection.cursor()
    alone = {repr(v): outcome(cursor, [(v,)]) for v in values}
    for order in itertools.permutations(values):
        singles = [alone[repr(v)] for v in order]
        refused = [s for s in singles if isinstance(s, str)]
        expected = refused[0] if refused else [s[0] for s in singles]
        assert outcome(cursor, [(v,) for v in order]) == expected, order
    connection.close()


# --- Missing and unsupported values -----------------------------------------------

def missing_values():
    pd = pytest.importorskip("pandas")
    np = pytest.importorskip("numpy")
    return [pd.NaT, pd.NA, np.datetime64("NaT", "s")]


def unsupported_values():
    np = pytest.importorskip("numpy")
    return [(np.int64(3), "numpy.int64"), (np.int32(3), "numpy.int32"), (np.bool_(True), "numpy.bool"),
            (np.datetime64("2020-01-01"), "numpy.datetime64"), (uuid.uuid4(), "uuid.UUID"), ({1}, "set")]


def test_missing_values_are_data_errors_naming_the_parameter(tmp_path):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    for value in missing_values():
        for run in (lambda: cursor.execute("SELECT :when", {"when": value}),
                    lambda: cursor.executemany("UPDATE Orders SET ShippedDate = ? WHERE OrderID = ?",
                                               [(datetime.datetime(2020, 1, 1), 10248), (value, 10249)])):
            with pytest.raises(access.DataError, match="parameter (when|p1): .*missing value.*pass None"):
                run()
    connection.close()
    assert path.read_bytes() == before


def test_nat_rows_of_a_data_frame_are_refused(tmp_path):
    pd = pytest.importorskip("pandas")
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    before = path.read_bytes()
    frame = pd.DataFrame({"when": [pd.Timestamp("2020-01-01"), pd.NaT], "id": [10248, 10249]})
    connection = access.connect(Database=str(path))
    with pytest.raises(access.DataError, match="NaT"):
        connection.cursor().executemany("UPDATE Orders SET ShippedDate = ? WHERE OrderID = ?",
                                        frame.itertuples(index=False))
    connection.close()
    assert path.read_bytes() == before


def test_values_of_unsupported_types_are_programming_errors_naming_them():
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    for value, name in unsupported_values():
        with pytest.raises(access.ProgrammingError) as raised:
            cursor.execute("SELECT 1, ?", (1, value)[1:])
        assert str(raised.value) == f"Error binding parameter p1: type '{name}' is not supported"
    np = pytest.importorskip("numpy")
    cursor.execute("SELECT ?", (np.float64(2.5),))  # a float
    assert cursor.fetchall() == [(2.5,)]
    connection.close()


# --- Dates --------------------------------------------------------------------------

@pytest.mark.parametrize("name, sql, day, count", [
    ("jet3-northwind.mdb", "SELECT COUNT(*) FROM Orders WHERE OrderDate = ?", (1994, 11, 16), 2),
    ("jet3-northwind.mdb", "SELECT COUNT(*) FROM Orders WHERE OrderDate BETWEEN ? AND ?", (1994, 11, 16), 2),
    ("jet3-northwind.mdb", "SELECT COUNT(*) FROM Orders WHERE OrderDate <= ?", (1994, 11, 16), 84),
    ("ace17-extdate.accdb", "SELECT COUNT(*) FROM Table1 WHERE DateExt = ?", (2020, 6, 17), 1),
    ("ace17-extdate.accdb", "SELECT COUNT(*) FROM Table1 WHERE DateNormal = ?", (2020, 6, 17), 1),
])
def test_a_date_finds_the_rows_of_its_midnight(name, sql, day, count):
    connection = read_only(DATA / name)
    cursor = connection.cursor()
    for value in (datetime.date(*day), datetime.datetime(*day)):
        cursor.execute(sql, (value,) * sql.count("?"))
        assert cursor.fetchall() == [(count,)], value
    connection.close()


# --- Description items and binary values ---------------------------------------------

def test_description_items_are_seven_item_sequences():
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    cursor.execute("SELECT OrderID, ShipName FROM Orders")
    for item in cursor.description:
        items = tuple(item)
        assert len(items) == 7
        assert item[1:] == items[1:] and item[::2] == items[::2] and item[-7] == items[0]
        assert item == items and items == item and not (item != items)
        assert hash(item) == hash(items)
        name, type_code, *_ = item
        assert (name, type_code) == items[:2]
    assert cursor.description[0] != cursor.description[1]
    connection.close()


def test_binary_values_have_length_items_slices_and_pickle():
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    cursor.execute("SELECT Picture FROM Categories WHERE CategoryID = 1")
    (value,) = cursor.fetchone()
    connection.close()
    data = bytes(value)
    assert isinstance(value, access.binary)
    assert len(value) == len(data) > 100
    assert [value[0], value[-1], value[10:20], value[::-50]] == [data[0], data[-1], data[10:20], data[::-50]]
    assert data[5:9] in value
    with pytest.raises(IndexError):
        value[len(data)]
    copy = pickle.loads(pickle.dumps(value))
    assert type(copy) is access.binary and copy == value
    empty = access.binary(b"")
    assert len(empty) == 0 and empty[:] == b"" and pickle.loads(pickle.dumps(empty)) == empty


def test_ole_values_are_bytes():
    # Every use of bytes takes a fetched OLE value as it is: its methods,
    # hashing, pandas, pyarrow and parquet.
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    cursor.execute("SELECT CategoryID, Picture FROM Categories ORDER BY CategoryID")
    rows = cursor.fetchall()
    assert [code for _, code, *_ in cursor.description] == [5010, 5031] and 5031 in access.BINARY
    value = rows[0][1]
    data = bytes(value)
    assert isinstance(value, bytes) and value == data and data == value and value != data[:-1]
    assert hash(value) == hash(data) and {value: 1}[data] == 1 and len({r[1] for r in rows} | {data}) == len(rows)
    assert value.hex() == data.hex() and value.startswith(data[:3]) and value.find(data[5:9]) == data.find(data[5:9])
    assert type(value + b"") is bytes and value + b"x" == data + b"x" and b"x" + value == b"x" + data
    assert value.decode("latin-1") == data.decode("latin-1") and memoryview(value).tobytes() == data
    pandas = pytest.importorskip("pandas")
    frame = pandas.read_sql("SELECT CategoryID, Picture FROM Categories ORDER BY CategoryID", connection)
    assert [bytes(v) for v in frame["Picture"]] == [bytes(r[1]) for r in rows]
    pyarrow = pytest.importorskip("pyarrow")
    assert pyarrow.array([r[1] for r in rows]).type == pyarrow.binary()
    assert pyarrow.Table.from_pandas(frame).column("Picture").to_pylist() == [bytes(r[1]) for r in rows]
    # With the pyarrow backend pandas makes text of bytes, as it does of
    # sqlite3's blobs: UTF-8 bytes read as their text, other bytes fail the
    # same way; never the printed form of an object.
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE t (k, b)")
    for k, blob in [(1, b"abc"), (2, data)]:
        lite.execute("INSERT INTO t VALUES (?, ?)", (k, blob))

    def read(conn, sql):
        try:
            return pandas.read_sql(sql, conn, dtype_backend="pyarrow")["b"].tolist()
        except Exception as e:
            return type(e)

    for ours, theirs in [
        ("SELECT CAST(X'616263' AS BLOB) AS b", "SELECT b FROM t WHERE k = 1"),
        ("SELECT Picture AS b FROM Categories WHERE CategoryID = 1", "SELECT b FROM t WHERE k = 2"),
    ]:
        assert read(connection, ours) == read(lite, theirs)
    connection.close()


# --- Reference cycles and locks ---------------------------------------------------------

def test_a_cycle_through_a_cursor_is_collected_and_releases_the_file(tmp_path):
    path = copy_of(tmp_path, "ace14-table1.accdb")
    connection = access.connect(Database=str(path))
    connection.autocommit = False
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Table1 (Data) VALUES ('cycle')")  # an open transaction
    cursor.setinputsizes((cursor,))  # the cursor refers to itself
    del cursor, connection
    gc.collect()
    # The exclusive lock is gone and the transaction was rolled back.
    again = access.connect(Database=str(path))
    cursor = again.cursor()
    cursor.execute("SELECT COUNT(*) FROM Table1 WHERE Data = 'cycle'")
    assert cursor.fetchall() == [(0,)]
    again.close()


def test_a_cycle_through_a_connection_is_collected(tmp_path):
    probe = read_only(NORTHWIND)

    class Connection(type(probe)):
        pass

    probe.close()

    path = copy_of(tmp_path, "ace14-table1.accdb")
    connection = Connection(Database=str(path))
    connection.me = connection
    connection.cursor_kept = connection.cursor()
    del connection
    gc.collect()
    access.connect(Database=str(path)).close()


def test_a_locked_file_says_it_is_open_elsewhere(tmp_path):
    path = copy_of(tmp_path, "ace14-table1.accdb")
    first = access.connect(Database=str(path))
    with pytest.raises(access.OperationalError) as raised:
        access.connect(Database=str(path))
    assert str(raised.value) == f'Unable to open file "{path}": it is open in another connection or process'
    first.close()


# --- Errors in the right class ------------------------------------------------------------

def test_errors_of_misuse_say_what_is_wrong():
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    for value in (2 ** 63, 2 ** 64 - 1):
        with pytest.raises(access.DataError, match="^invalid value of parameter p1: "):
            cursor.execute("SELECT ?", (value,))
    # setoutputsize does nothing, whatever int it is given; an input size
    # beyond 64 bits is the largest.
    for args in ((2 ** 70,), (1, 2 ** 70), (-1,)):
        assert cursor.setoutputsize(*args) is None
    for size in (2 ** 70, -2 ** 70):
        cursor.setinputsizes((size,))
        cursor.execute("SELECT ?", ("text",))
        assert cursor.fetchall() == [("text",)]
    cursor.setinputsizes()
    with pytest.raises(TypeError):
        cursor.setoutputsize("10")
    connection.close()
    with pytest.raises(access.OperationalError, match=r'"file\.mdb" .*Database=file\.mdb'):
        access.connect("file.mdb")


# --- Many parameters ----------------------------------------------------------------------

def test_a_hundred_thousand_parameters_bind():
    # Binding grows linearly with the parameters: 100,000 of them take a
    # fraction of a second where the square of their number took minutes.
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    ids = list(range(10000, 110000))
    cursor.execute(f"SELECT COUNT(*), SUM(OrderID) FROM Orders WHERE OrderID IN ({', '.join('?' * len(ids))})",
                   ids)
    direct = read_only(NORTHWIND).cursor()
    direct.execute("SELECT COUNT(*), SUM(OrderID) FROM Orders")
    assert cursor.fetchall() == direct.fetchall()
    # A plain "?" reaches SQLite as itself, which SQLite numbers without a
    # search through the names of the parameters before it (as a name of
    # its own, it would).
    cursor.execute("SELECT ? + 1", (1,))
    assert [d[0] for d in cursor.description] == ["? + 1"]
    connection.close()


# SQLite's numbering: "?NNN" is parameter NNN, a plain "?" the one after the
# highest number so far.
@pytest.mark.parametrize("sql, values, expected", [
    ("SELECT ?, ?, ?", (1, 2, 3), (1, 2, 3)),
    ("SELECT ?2, ?, ?1", (1, 2, 3), (2, 3, 1)),
    ("SELECT ?3, ?, ?2, ?", (1, 2, 3, 4, 5), (3, 4, 2, 5)),
    ("SELECT ?, ?1, ?", (1, 2), (1, 1, 2)),
    ("SELECT ?1, ?1, ?2", (1, 2), (1, 1, 2)),
])
def test_parameters_by_position_are_numbered_as_sqlite_numbers_them(sql, values, expected):
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    cursor.execute(sql, values)
    assert cursor.fetchall() == [expected]
    connection.close()


@pytest.mark.parametrize("sql, values, expected", [
    ("SELECT :a, ?, :A, ?", {"a": 1, "p1": 2, "p2": 3}, [(1, 2, 1, 3)]),
    ("SELECT $x, @y, :x", {"x": 1, "y": 2}, [(1, 2, 1)]),
    ("SELECT ?; SELECT ?, ?1", (1, 2), [(2, 1)]),
])
def test_named_parameters_among_positional_ones_keep_their_values(sql, values, expected):
    connection = read_only(NORTHWIND)
    cursor = connection.cursor()
    cursor.execute(sql, values)
    assert cursor.fetchall() == expected
    connection.close()
