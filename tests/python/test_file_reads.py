"""A connection never answers from two files at once.

Another program copies another version of the database over the file in
place (`cp`: the same inode, rewritten) while a connection holds it. The
connection has pages of the old file cached and would read the rest from
the new one; instead its next statement, a read too, finds the change,
raises naming the file, and so does every statement after it. A fresh
connection reads the new file whole."""
import os
import shutil

import pytest

import access
from crosscheck import DATA
from test_file_identity import FILES, copy_in_place, insert, texts


@pytest.fixture(params=FILES, ids=[f[0].split("-")[0] for f in FILES])
def versions(request, tmp_path):
    """The live file, and another version of it with rows of its own."""
    name, table, column = request.param
    live = tmp_path / ("live" + os.path.splitext(name)[1])
    other = tmp_path / ("other" + live.suffix)
    shutil.copyfile(DATA / name, live)
    shutil.copyfile(DATA / name, other)
    connection = access.connect(Database=str(other), DisablePooling=True)
    for n in range(3):
        insert(connection, table, column, f"other version {n}")
    expected = texts(connection, table, column)
    connection.close()
    return live, other, table, column, expected


@pytest.mark.parametrize("read_only", [True, False], ids=["read-only", "writable"])
@pytest.mark.parametrize("held", ["between-statements", "in-transaction"])
def test_the_statement_after_a_copy_in_place_refuses_to_answer(versions, read_only, held):
    live, other, table, column, expected = versions
    connection = access.connect(Database=str(live), ReadOnly=read_only, DisablePooling=True)
    try:
        connection.autocommit = held == "between-statements"
        texts(connection, table, column)
        if held == "in-transaction" and not read_only:
            insert(connection, table, column, "pending")
        copy_in_place(other, live)
        message = f'"{live}" was changed by another program'
        for statement in (f"SELECT [{column}] FROM [{table}] ORDER BY rowid",
                          f"SELECT COUNT(*) FROM [{table}]", "SELECT 1"):
            with pytest.raises(access.OperationalError, match=message):
                connection.cursor().execute(statement)
    finally:
        connection.close()
    # Nothing of the old file or of the pending write reached the new one.
    fresh = access.connect(Database=str(live), ReadOnly=True, DisablePooling=True)
    try:
        assert texts(fresh, table, column) == expected
    finally:
        fresh.close()


def test_northwind_never_answers_half_from_the_old_file(tmp_path):
    # The case as it was met: the old connection's cached Orders pages said
    # 830 rows while the new file's index said none above 10300.
    live = tmp_path / "northwind.mdb"
    other = tmp_path / "other.mdb"
    shutil.copyfile(DATA / "jet3-northwind.mdb", live)
    shutil.copyfile(DATA / "jet3-northwind.mdb", other)
    writer = access.connect(Database=str(other), DisablePooling=True)
    writer.cursor().execute("DELETE FROM [Order Details] WHERE OrderID > 10300")
    writer.cursor().execute("DELETE FROM Orders WHERE OrderID > 10300")
    writer.cursor().execute("UPDATE Shippers SET CompanyName = 'Renamed' WHERE ShipperID = 1")
    writer.close()

    reader = access.connect(Database=str(live), ReadOnly=True, DisablePooling=True)
    cursor = reader.cursor()
    cursor.execute("SELECT COUNT(*) FROM Orders WHERE OrderID > 10300")
    assert cursor.fetchone()[0] == 777
    copy_in_place(other, live)
    for statement in ("SELECT COUNT(*) FROM Orders", "SELECT COUNT(*) FROM Orders WHERE OrderID > 10300",
                      "SELECT CompanyName FROM Shippers WHERE ShipperID = 1"):
        with pytest.raises(access.OperationalError, match="was changed by another program"):
            cursor.execute(statement)
    reader.close()
    fresh = access.connect(Database=str(live), ReadOnly=True, DisablePooling=True)
    cursor = fresh.cursor()
    cursor.execute("SELECT COUNT(*), (SELECT CompanyName FROM Shippers WHERE ShipperID = 1) FROM Orders")
    assert cursor.fetchone() == (53, "Renamed")
    fresh.close()
