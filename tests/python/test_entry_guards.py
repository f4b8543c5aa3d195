"""Each kind of entry the module gives CPython or SQLite, made to fail from
inside: the failure reaches Python as an exception of the statement (never a
crash), and the connection goes on working."""
import shutil

import pytest

import access
from crosscheck import DATA


def photo_as(cursor, kind):
    """A method whose C++ conversion fails: an OLE picture cast to kind."""
    cursor.addtypecast("Photo", kind)
    cursor.execute("SELECT Photo FROM Employees")
    return cursor.fetchall()


def truncated_read(cursor, path):
    """A virtual-table entry whose file read fails: the file is cut under the
    open connection (its lock is advisory), then a table beyond the cut is read."""
    with open(path, "r+b") as f:
        f.truncate(path.stat().st_size // 4)
    cursor.execute("SELECT * FROM Orders")
    return cursor.fetchall()


def set_autocommit(cursor):
    """A setter."""
    cursor.connection.autocommit = "yes"


CASES = [
    # entry kind, what fails, the exception and its text
    ("method", lambda c, p: photo_as(c, __import__("decimal").Decimal), access.OperationalError,
     "Invalid BCD value"),
    ("method, C-API failure", lambda c, p: photo_as(c, str), access.DataError, "can't decode byte"),
    ("setter", lambda c, p: set_autocommit(c), access.ProgrammingError, "invalid param type"),
    ("SQL function", lambda c, p: c.execute("SELECT Left$('abc', 1.5)"), access.OperationalError,
     'Invalid arguments for function "LEFT$"'),
    ("virtual table", truncated_read, access.OperationalError,
     "Failed attempting to read 2048 bytes from page 399, only read 0"),
]


@pytest.mark.parametrize("kind, fail, error, text", CASES, ids=[c[0] for c in CASES])
def test_a_failing_entry_raises_and_the_connection_stays_usable(tmp_path, kind, fail, error, text):
    path = tmp_path / "northwind.mdb"
    shutil.copy(DATA / "jet3-northwind.mdb", path)
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        with pytest.raises(error) as raised:
            fail(cursor, path)
        assert text in str(raised.value)
        cursor.cleartypecast()
        cursor.execute("SELECT Left('xyz', 1)")
        assert cursor.fetchall() == [("x",)]
    finally:
        connection.close()
