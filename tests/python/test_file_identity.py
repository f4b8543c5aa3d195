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
@pytest.mark.parametrize("held", ["pooled", "open", "transaction", "between transactions"])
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
    first.autocommit = held not in ("transaction", "between transactions")
    insert(first, table, column, "before")
    if held in ("transaction", "between transactions"):
        first.commit()
    if held == "transaction":
        insert(first, table, column, "pending")
    if held == "pooled":
        first.close()
    REPLACES[replace](backup, live)

    if held != "pooled":
        # Refused, reads included, naming the file and what happened to it;
        # between transactions, the first write of the next one is.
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


# --- What stands at the rollback file's name -------------------------------------

def plant(kind, name, database, victim):
    """Puts `kind` at the rollback file's name `name`: a symbolic link (to
    another file, to the database, to nothing), a hard link of another
    file, a folder or a FIFO."""
    if kind == "link to another file":
        os.symlink(victim, name)
    elif kind == "link to the database":
        os.symlink(database, name)
    elif kind == "dangling link":
        os.symlink(victim.with_name("made-by-the-link"), name)
    elif kind == "hard link":
        os.link(victim, name)
    elif kind == "folder":
        os.mkdir(name)
    else:
        os.mkfifo(name)


def unplant(name):
    if os.path.isdir(name) and not os.path.islink(name):
        os.rmdir(name)
    else:
        os.remove(name)


# kind -> what the error says stands at the name ({victim}, {database}: paths).
PLANTED = {
    "link to another file": 'a symbolic link to "{victim}"',
    "link to the database": 'a symbolic link to "{database}"',
    "dangling link": 'a symbolic link to "{nowhere}"',
    "hard link": "a file of 2 names (hard links)",
    "folder": "a folder",
    "fifo": "a FIFO",
}


def planted_message(kind, name, live, victim, refused):
    what = PLANTED[kind].format(victim=victim, database=live, nowhere=victim.with_name("made-by-the-link"))
    return (f'Rollback file "{name}" of the database file "{live}": {what} stands at its name, and a rollback '
            f"file must be a file of its own: the {refused} is refused and neither file was changed")


@pytest.mark.parametrize("name, table, column", FILES, ids=[f[0].split("-")[0] for f in FILES])
@pytest.mark.parametrize("when", ["first commit", "later commit"])
@pytest.mark.parametrize("kind", list(PLANTED))
def test_a_commit_follows_or_reuses_nothing_at_the_rollback_name(tmp_path, name, table, column, when, kind):
    """Planted between the open (or the last commit) and a commit: the
    commit is refused naming what stands there; neither the database nor
    what a link leads to changes, nothing is made where a link points, and
    once the name is free the same transaction commits."""
    live = tmp_path / ("live" + os.path.splitext(name)[1])
    shutil.copyfile(DATA / name, live)
    victim = tmp_path / "victim.bin"
    victim.write_bytes(b"not to be touched" * 100)
    rollback = f"{live}-rollback"
    connection = access.connect(Database=str(live), autocommit=False, DisablePooling=True)
    expected = texts(connection, table, column)
    if when == "later commit":
        insert(connection, table, column, "committed")
        connection.commit()
        expected.append("committed")
        # The connection's own rollback file goes; another thing takes its name.
        os.remove(rollback)
    insert(connection, table, column, "pending")
    before = live.read_bytes()
    plant(kind, rollback, live, victim)

    with pytest.raises(access.OperationalError) as raised:
        connection.commit()
    assert str(raised.value) == planted_message(kind, rollback, live, victim, "commit")
    assert live.read_bytes() == before
    assert victim.read_bytes() == b"not to be touched" * 100
    assert not victim.with_name("made-by-the-link").exists()
    assert os.path.lexists(rollback)

    unplant(rollback)
    connection.commit()
    connection.close()
    assert not os.path.lexists(rollback)
    expected.append("pending")
    again = access.connect(Database=str(live), ReadOnly=True, DisablePooling=True)
    assert texts(again, table, column) == expected
    again.close()
    if JET_CHECK.exists():
        r = subprocess.run([str(JET_CHECK), str(live)], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stdout.decode()[-3000:]


def test_a_hard_link_made_to_the_rollback_file_refuses_the_next_commit(tmp_path):
    """The file a connection reuses must have no other name than its own."""
    live = shutil.copyfile(DATA / "jet4-dbapi20.mdb", tmp_path / "live.mdb")
    rollback = f"{live}-rollback"
    connection = access.connect(Database=str(live), autocommit=False, DisablePooling=True)
    insert(connection, "dbapi20test_booze", "name", "first")
    connection.commit()
    os.link(rollback, tmp_path / "copy-of-rollback")
    insert(connection, "dbapi20test_booze", "name", "second")
    before = live.read_bytes()
    with pytest.raises(access.OperationalError, match="a file of 2 names"):
        connection.commit()
    assert live.read_bytes() == before
    connection.rollback()
    connection.close()


@pytest.mark.parametrize("name, table, column", FILES, ids=[f[0].split("-")[0] for f in FILES])
@pytest.mark.parametrize("read_only", [False, True], ids=["writer", "reader"])
@pytest.mark.parametrize("kind", list(PLANTED))
def test_an_open_applies_and_removes_nothing_through_a_link_at_the_rollback_name(tmp_path, name, table, column,
                                                                                  read_only, kind):
    live = tmp_path / ("live" + os.path.splitext(name)[1])
    shutil.copyfile(DATA / name, live)
    victim = tmp_path / "victim.bin"
    victim.write_bytes(b"not to be touched" * 100)
    rollback = f"{live}-rollback"
    plant(kind, rollback, live, victim)
    before = live.read_bytes()
    with pytest.raises(access.OperationalError) as raised:
        access.connect(Database=str(live), ReadOnly=read_only, DisablePooling=True)
    assert str(raised.value) == planted_message(kind, rollback, live, victim, "open")
    assert live.read_bytes() == before
    assert victim.read_bytes() == b"not to be touched" * 100
    assert os.path.lexists(rollback)
    unplant(rollback)
    access.connect(Database=str(live), ReadOnly=read_only, DisablePooling=True).close()


# --- The name the connection was opened by ---------------------------------------

@pytest.mark.parametrize("name, table, column", FILES, ids=[f[0].split("-")[0] for f in FILES])
def test_a_relative_name_keeps_its_file_when_the_program_changes_folder(tmp_path, monkeypatch, pooling, name,
                                                                        table, column):
    """Opened by a relative name, a connection keeps writing to the file it
    opened after the program changes folder, even to one holding another
    file of that name, which a new connection by the name then opens."""
    ext = os.path.splitext(name)[1]
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    shutil.copyfile(DATA / name, first / ("live" + ext))
    shutil.copyfile(DATA / name, second / ("live" + ext))
    untouched = (second / ("live" + ext)).read_bytes()
    monkeypatch.chdir(first)
    connection = access.connect(Database="live" + ext, autocommit=False)
    expected = texts(connection, table, column)
    insert(connection, table, column, "in first")
    connection.commit()
    monkeypatch.chdir(second)
    insert(connection, table, column, "after the change")
    connection.commit()
    insert(connection, table, column, "rolled back")
    connection.rollback()
    assert texts(connection, table, column) == expected + ["in first", "after the change"]
    connection.close()
    # The connection kept for reuse by the same name is not handed out for
    # the other folder's file.
    other = access.connect(Database="live" + ext, autocommit=False)
    assert texts(other, table, column) == expected
    other.close()
    POOL.enabled = False
    assert not os.path.lexists(first / ("live" + ext + "-rollback"))
    assert not os.path.lexists(second / ("live" + ext + "-rollback"))
    assert (second / ("live" + ext)).read_bytes() == untouched
    monkeypatch.chdir(tmp_path)
    again = access.connect(Database=str(first / ("live" + ext)), ReadOnly=True)
    assert texts(again, table, column) == expected + ["in first", "after the change"]
    again.close()


def test_a_file_opened_through_a_link_keeps_one_rollback_file_beside_its_target(tmp_path):
    """The rollback file lies beside the file a link leads to, whichever
    name opened it, and the connection keeps its file when the link is
    pointed elsewhere."""
    folder = tmp_path / "data"
    folder.mkdir()
    live = shutil.copyfile(DATA / "jet4-dbapi20.mdb", folder / "live.mdb")
    other = shutil.copyfile(DATA / "jet4-dbapi20.mdb", folder / "other.mdb")
    link = tmp_path / "link.mdb"
    os.symlink(live, link)
    connection = access.connect(Database=str(link), autocommit=False, DisablePooling=True)
    insert(connection, "dbapi20test_booze", "name", "through the link")
    connection.commit()
    assert os.path.isfile(f"{live}-rollback") and not os.path.lexists(f"{link}-rollback")
    # The target is held: an open through either name is refused.
    for name in (link, live):
        with pytest.raises(access.OperationalError, match="open in another connection"):
            access.connect(Database=str(name), DisablePooling=True)
    os.remove(link)
    os.symlink(other, link)
    insert(connection, "dbapi20test_booze", "name", "still the first file")
    connection.commit()
    connection.close()
    again = access.connect(Database=str(live), ReadOnly=True, DisablePooling=True)
    assert texts(again, "dbapi20test_booze", "name") == ["through the link", "still the first file"]
    again.close()
    assert other.read_bytes() == (DATA / "jet4-dbapi20.mdb").read_bytes()
