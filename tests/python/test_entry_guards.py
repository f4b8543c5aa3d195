"""Each kind of entry the module gives CPython or SQLite, made to fail from
inside: the failure reaches Python as an exception of the statement (never a
crash), and the connection goes on working."""
import shutil
import struct

import pytest

import access
from crosscheck import DATA


def photo_as(cursor, kind):
    """A method whose C++ conversion fails: an OLE picture cast to kind."""
    cursor.addtypecast("Photo", kind)
    cursor.execute("SELECT Photo FROM Employees")
    return cursor.fetchall()


def damage_a_row_of_orders(path):
    """Points the first row of Orders' data page 399 past the end of its page.
    Done before the connection opens: a file written under an open connection
    is given up before any read."""
    with open(path, "r+b") as f:
        f.seek(399 * 2048 + 10)
        f.write(struct.pack("<H", 0x900))


def damaged_row_read(cursor, path):
    """A virtual-table entry whose row cannot be decoded."""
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
    ("virtual table", damaged_row_read, access.OperationalError,
     'Damaged row {399:0} in table "Orders": invalid row bounds'),
]


@pytest.mark.parametrize("kind, fail, error, text", CASES, ids=[c[0] for c in CASES])
def test_a_failing_entry_raises_and_the_connection_stays_usable(tmp_path, kind, fail, error, text):
    path = tmp_path / "northwind.mdb"
    shutil.copy(DATA / "jet3-northwind.mdb", path)
    # Only the virtual-table case reads the damaged row.
    damage_a_row_of_orders(path)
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
