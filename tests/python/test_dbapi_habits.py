"""Everyday DB-API habits: type codes compared with the type objects, the
display size of text, special numbers and byte buffers as parameters,
fetchmany by keyword, and files that are not Access databases."""
import decimal
import math
import re
import shutil
import sqlite3

import pytest

import access
from crosscheck import DATA


def connect(path, **keys):
    return access.connect(Database=str(path), **keys)


def test_type_codes_equal_their_type_objects():
    connection = connect(DATA / "ace14-calc.accdb", ReadOnly=True)
    cursor = connection.cursor()
    # Short Text, Yes/No, Single, a calculated number, the row id and the
    # columns of SQL expressions.
    cursor.execute("SELECT LastFirst, IsRich, FloatTest, WeeklySalary, rowid, 1, 1.5, 'x', x'00' FROM Table1")
    groups = [access.STRING, access.NUMBER, access.NUMBER, access.NUMBER, access.ROWID, access.NUMBER,
              access.NUMBER, access.STRING, access.BINARY]
    codes = [d[1] for d in cursor.description]
    for code, group in zip(codes, groups):
        assert code == group and group == code and not (code != group) and code in group, code
        others = [g for g in (access.STRING, access.BINARY, access.NUMBER, access.DATETIME, access.ROWID)
                  if g is not group]
        assert all(code != other and not (code == other) for other in others), code
    connection.close()
    # Dates, replication IDs, binary columns and the values of complex columns.
    for path, sql, group in [
            ("jet3-northwind.mdb", "SELECT OrderDate FROM Orders", access.DATETIME),
            ("jet3-indexcodes.mdb", "SELECT data FROM Table13", access.STRING),
            ("ace12-complex.accdb", "SELECT Owner FROM MSysObjects", access.BINARY),
            ("ace12-complex.accdb", 'SELECT "VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880" FROM Table1',
             access.NUMBER)]:
        connection = connect(DATA / path, ReadOnly=True)
        cursor = connection.cursor()
        cursor.execute(sql)
        assert cursor.description[0][1] == group, (path, sql)
        connection.close()
    # Equality is with codes only; the groups stay usable as keys.
    assert access.STRING == access.STRING and access.STRING != access.NUMBER
    assert access.STRING != "short text" and access.STRING != 5001.0 and access.NUMBER != True
    assert {access.STRING: 1}[access.STRING] == 1
    assert repr(access.STRING).startswith("<access.dbtype object at ")


def test_display_size_counts_characters():
    connection = connect(DATA / "jet4-dbapi20.mdb", ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT name, drink FROM dbapi20test_barflys")
    assert [d.display_size for d in cursor.description] == [20, 30]
    connection.close()
    connection = connect(DATA / "jet3-indexcodes.mdb", ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT data FROM Table13")
    assert cursor.description[0].display_size == 38  # a GUID in its text form
    connection.close()


@pytest.fixture
def writable(tmp_path):
    path = tmp_path / "dbapi20.mdb"
    shutil.copy(DATA / "jet4-dbapi20.mdb", path)
    connection = connect(path)
    yield connection
    connection.close()


@pytest.mark.parametrize("value, expected", [
    (access.Infinity, math.inf), (-access.Infinity, -math.inf), (float("inf"), math.inf),
    (float("-inf"), -math.inf), (bytearray(b"ab\x00c"), b"ab\x00c"), (memoryview(b"xabcdx")[1:5], b"abcd"),
])
def test_special_numbers_and_byte_buffers_bind(writable, value, expected):
    cursor = writable.cursor()
    cursor.execute("SELECT ?", (value,))
    assert cursor.fetchone() == (expected,)
    cursor.execute("SELECT typeof(?)", [value])
    assert cursor.fetchone() == ("real" if isinstance(expected, float) else "blob",)


@pytest.mark.parametrize("value, shown", [
    (access.NaN, "NaN"), (float("nan"), "NaN"), (decimal.Decimal("NaN"), "Decimal('NaN')"),
    (decimal.Decimal("-sNaN"), "Decimal('-sNaN')"),
], ids=["access.NaN", "float-nan", "decimal-nan", "decimal-snan"])
def test_nan_is_refused_naming_the_parameter(writable, value, shown):
    cursor = writable.cursor()
    with pytest.raises(access.DataError) as raised:
        cursor.execute("SELECT :a, :b", (1, value))
    assert str(raised.value) == f"invalid value of parameter b: {shown} cannot be stored (SQLite would store NULL)"
    # In a batch, nothing of it is written.
    with pytest.raises(access.DataError, match=rf"^invalid value of parameter p1: {re.escape(shown)} cannot be stored"):
        cursor.executemany("INSERT INTO dbapi20test_booze VALUES (?)", [("first",), (value,)])
    cursor.execute("SELECT COUNT(*) FROM dbapi20test_booze")
    assert cursor.fetchone() == (0,)


def test_fetchmany_takes_size_by_keyword(writable):
    cursor = writable.cursor()
    cursor.executemany("INSERT INTO dbapi20test_booze VALUES (?)", [("a",), ("b",), ("c",)])
    cursor.execute("SELECT name FROM dbapi20test_booze ORDER BY name")
    assert cursor.fetchmany(size=2) == [("a",), ("b",)]
    assert cursor.fetchmany(1) == [("c",)]
    with pytest.raises(TypeError):
        cursor.fetchmany(count=1)


def test_files_that_are_not_access_databases_are_named(tmp_path):
    sqlite_path = tmp_path / "data.db"
    with sqlite3.connect(sqlite_path) as db:
        db.execute("CREATE TABLE t (a)")
    jet4 = (DATA / "jet4-query.mdb").read_bytes()
    cases = {
        "data.db": None,
        "notes.txt": b"Meeting notes: nothing was decided.\n" * 10,
        "short.txt": b"hi\n",
        "zeros.mdb": bytes(4096),
    }
    for name, content in cases.items():
        path = tmp_path / name
        if content is not None:
            path.write_bytes(content)
        with pytest.raises(access.OperationalError) as raised:
            connect(path, ReadOnly=True)
        assert str(raised.value) == f"The file is not an Access database: {path}", name
    # The messages of Access files stay: an unknown version, an encrypted
    # file, a header cut short.
    for name, content, message in [
            ("version.mdb", jet4[:20] + b"\x07" + jet4[21:], "Unsupported database verson"),
            ("encrypted.accdb", (DATA / "ace14-encrypted.accdb").read_bytes(),
             "Encrypted databases are not supported yet"),
            ("cut.mdb", jet4[:12], "Empty database file"),
            ("empty.mdb", b"", "Empty database file")]:
        path = tmp_path / name
        path.write_bytes(content)
        with pytest.raises(access.OperationalError) as raised:
            connect(path, ReadOnly=True)
        assert str(raised.value) == message, name
