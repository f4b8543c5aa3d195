"""A connection writes only to the file it opened, as it left it.

Another program restores a backup over a database file in three ways: it
copies the backup over the same file (same inode, contents rewritten), it
renames a copy over the path, or it deletes the file and copies the backup
to the path. Whichever way, and whether the connection is idle in the pool
or open, nothing written through the connection after that is reported as
written, no page it had cached reaches the restored file, and the rollback
file of another connection to the new file is left alone. The restored file
then holds the backup plus exactly what later connections wrote."""
import os
import shutil
import subprocess

import pytest

import access
from crosscheck import DATA, HAVE_MDBTOOLS, JET_DUMP, mdb_rows

JET_CHECK = JET_DUMP.parent / "jet-check"
POOL = access.connection_pool

# (file, table, text column): one file of each family.
FILES = [
    ("jet3-northwind.mdb", "Shippers", "CompanyName"),
    ("jet4-dbapi20.mdb", "dbapi20test_booze", "name"),
    ("ace14-dbapi20.accdb", "dbapi20test_booze", "name"),
]


def copy_in_place(source, path):
    """cp backup live: the same inode, rewritten."""
    with open(source, "rb") as src, open(path, "r+b") as dst:
        dst.truncate(0)
        shutil.copyfileobj(src, dst)


def copy_and_rename(source, path):
    staged = path.with_name("staged" + path.suffix)
    shutil.copyfile(source, staged)
    os.replace(staged, path)


def delete_and_copy(source, path):
    os.remove(path)
    shutil.copyfile(source, path)


REPLACES = {"copy-in-place": copy_in_place, "rename": copy_and_rename, "delete-copy": delete_and_copy}
CHANGE = {"copy-in-place": "changed by another program", "rename": "replaced or removed",
          "delete-copy": "replaced or removed"}


@pytest.fixture
def pooling():
    saved = (POOL.enabled, POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate)
    POOL.enabled = True
    yield POOL
    POOL.enabled = False
    POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate = 0, 100, 0, False
    POOL.enabled, POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate = saved


def insert(connection, table, column, value):
    cursor = connection.cursor()
    cursor.execute(f"INSERT INTO [{table}] ([{column}]) VALUES (?)", (value,))
    assert cursor.rowcount == 1


def texts(connection, table, column):
    cursor = connection.cursor()
    cursor.execute(f"SELECT [{column}] FROM [{table}] ORDER BY rowid")
    return [row[0] for row in cursor.fetchall()]


def rollback_file(path):
    """The identity and bytes of the rollback file beside path; None when
    there is none."""
    name = f"{os.path.realpath(path)}-rollback"
    if not os.path.exists(name):
        return None
    with open(name, "rb") as f:
        return os.stat(name).st_ino, f.read()


@pytest.mark.parametrize("name, table, column", FILES, ids=[f[0].split("-")[0] for f in FILES])
@pytest.mark.parametrize("validate", [False, True], ids=["plain", "validate"])
@pytest.mark.parametrize("replace", list(REPLACES))
@pytest.mark.parametrize("held", ["pooled", "open", "transaction"])
def test_a_replaced_file_gets_no_stale_write(pooling, tmp_path, name, table, column, validate, replace, held):
    POOL.validate = validate
    live = tmp_path / ("live" + os.path.splitext(name)[1])
    backup = tmp_path / ("backup" + live.suffix)
    shutil.copyfile(DATA / name, live)
    shutil.copyfile(live, backup)
    reader = access.connect(Database=str(DATA / name), ReadOnly=True, DisablePooling=True)
    expected = texts(reader, table, column)
    reader.close()

    first = access.connect(Database=str(live))
    first.autocommit = held != "transaction"
    insert(first, table, column, "before")
    if held == "transaction":
        first.commit()
        insert(first, table, column, "pending")
    if held == "pooled":
        first.close()
    REPLACES[replace](backup, live)

    if held != "pooled":
        # Refused, reads included, naming the file and what happened to it.
        message = f'"{live}" was {CHANGE[replace]}'
        with pytest.raises(access.OperationalError, match=message):
            if held == "transaction":
                first.commit()
            else:
                insert(first, table, column, "after")
        with pytest.raises(access.OperationalError, match=message):
            texts(first, table, column)
        with pytest.raises(access.OperationalError, match=message):
            insert(first, table, column, "once more")

    if replace != "copy-in-place":
        # A connection to the new file writes and keeps its rollback file
        # while the old connection goes.
        other = access.connect(Database=str(live), DisablePooling=True)
        insert(other, table, column, "by another")
        expected.append("by another")
        kept = rollback_file(live)
        assert kept is not None
        if held == "pooled":
            # The stale idle connection is freed, never handed out; the file
            # is the other connection's meanwhile.
            with pytest.raises(access.OperationalError, match="open in another connection"):
                access.connect(Database=str(live))
        else:
            first.close()
        assert rollback_file(live) == kept
        other.close()
    elif held != "pooled":
        first.close()

    again = access.connect(Database=str(live))
    try:
        assert again.pooled is False
        assert texts(again, table, column) == expected
        insert(again, table, column, "after")
        expected.append("after")
        assert texts(again, table, column) == expected
    finally:
        again.close()
    # Pooling switched off, the idle connection lets go of the file at once.
    POOL.enabled = False

    if JET_CHECK.exists():
        r = subprocess.run([str(JET_CHECK), str(live)], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stdout.decode()[-3000:]
    if HAVE_MDBTOOLS:
        names, rows = mdb_rows(live, table)
        at = names.index(column)
        assert [row[at][0] for row in rows] == expected
