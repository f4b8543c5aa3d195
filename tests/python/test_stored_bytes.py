"""Values whose stored bytes say more than a plain reading would: bytes a
Jet 3 code page leaves undefined, and columns of a type code the module
does not know. They read as what they are and, left alone by an update,
keep their bytes."""
import shutil

import access
from crosscheck import DATA


def copy_of(tmp_path, name):
    target = tmp_path / name
    shutil.copyfile(DATA / name, target)
    target.chmod(0o644)
    return target


def query(path, sql, params=()):
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(sql, params)
        return cursor.fetchall()
    finally:
        connection.close()


def test_bytes_a_jet3_code_page_leaves_undefined_read_as_replacement_characters():
    # 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in code page 1252.
    path = DATA / "jet3-indexcodes.mdb"
    for table, text in (("Table1", "AA\ufffdAA"), ("Table1_desc", "AA\ufffdAA"), ("Table14", "a\ufffda"),
                        ("Table14_desc", "a\ufffda")):
        rows = query(path, f"SELECT name FROM [{table}] WHERE data = ? ORDER BY name", (text,))
        assert rows == [("row129",), ("row141",), ("row143",), ("row144",), ("row157",)], table


def test_an_update_keeps_the_bytes_of_text_its_code_page_cannot_read(tmp_path):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path))
    connection.cursor().execute("INSERT INTO Shippers (CompanyName, Phone) VALUES ('Marker', 'Q~Q~Q')")
    connection.close()
    # Access would store these bytes for text written on another machine.
    data = path.read_bytes()
    assert data.count(b"Q~Q~Q") == 1
    path.write_bytes(data.replace(b"Q~Q~Q", b"Q\x81Q\x9dQ"))
    assert query(path, "SELECT Phone FROM Shippers WHERE CompanyName = 'Marker'") == [("Q\ufffdQ\ufffdQ",)]

    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("UPDATE Shippers SET CompanyName = 'Changed' WHERE CompanyName = 'Marker'")
    assert cursor.rowcount == 1
    connection.close()
    data = path.read_bytes()
    assert b"Q\x81Q\x9dQ" in data and b"Q?Q?Q" not in data
    assert query(path, "SELECT Phone FROM Shippers WHERE CompanyName = 'Changed'") == [("Q\ufffdQ\ufffdQ",)]


def test_a_fixed_length_column_of_an_unknown_type_reads_its_bytes(tmp_path):
    path = copy_of(tmp_path, "ace12-unsupported.accdb")
    assert [(i, bytes(b)) for i, b in query(path, "SELECT ID, UnknownFix FROM Test ORDER BY ID")] == [
        (1, b"\x37\0\0\0"), (2, b"\xf3\xff\xff\xff"), (3, b"\x02\0\0\0")]
    assert query(path, "SELECT ID FROM Test WHERE UnknownFix IS NULL") == []
    connection = access.connect(Database=str(path))
    connection.cursor().execute("UPDATE Test SET UnknownVar = NULL WHERE ID = 2")
    connection.close()
    assert [bytes(b) for (b,) in query(path, "SELECT UnknownFix FROM Test WHERE ID = 2")] == [b"\xf3\xff\xff\xff"]
