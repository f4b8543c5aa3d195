"""What another program does to a file that a connection has open, and what
the connection says about it.

A change of metadata alone (the mode set again, a hard link made and
removed, the access time set) changes no byte: every connection goes on.
A rewrite in place is always found, whatever it keeps (the size, the
modification time): the connection gives the file up, and from then on it
never says that writes it was to keep were kept, so every commit raises
until a rollback. The files of linked tables are checked too: a changed
one refuses only the statements that read it.
The rollback file a connection reuses from commit to commit must still be
the one it made."""
import os
import shutil
import subprocess

import pytest

import access
from crosscheck import assert_checks_clean, copy_of
from test_file_identity import FILES, insert, texts

FAMILY_IDS = [f[0].split("-")[0] for f in FILES]


def connect(path, **options):
    return access.connect(Database=str(path), DisablePooling=True, **options)


def texts_of(path, table, column):
    connection = connect(path, ReadOnly=True)
    try:
        return texts(connection, table, column)
    finally:
        connection.close()


def changed_message(path):
    return f'"{path}" was changed by another program'


# --- Metadata alone -----------------------------------------------------------------

def chmod_same_mode(path):
    os.chmod(path, os.stat(path).st_mode)


def hard_link_made_and_removed(path):
    other = path.with_name("backup-link" + path.suffix)
    os.link(path, other)
    os.remove(other)


def access_time_set(path):
    subprocess.run(["touch", "-a", str(path)], check=True)


METADATA = {"chmod": chmod_same_mode, "hard link": hard_link_made_and_removed, "touch -a": access_time_set}


@pytest.mark.parametrize("name, table, column", FILES, ids=FAMILY_IDS)
@pytest.mark.parametrize("held", ["reader", "writer", "transaction"])
def test_a_change_of_metadata_alone_ends_no_connection(tmp_path, name, table, column, held):
    path = copy_of(tmp_path, name)
    expected = texts_of(path, table, column)
    connection = connect(path, ReadOnly=held == "reader", autocommit=held != "transaction")
    assert texts(connection, table, column) == expected
    for what, change in METADATA.items():
        before = os.stat(path).st_ctime_ns
        change(path)
        assert os.stat(path).st_ctime_ns != before, what
        assert texts(connection, table, column) == expected, what
        if held != "reader":
            insert(connection, table, column, what)
            expected.append(what)
            change(path)
            assert texts(connection, table, column) == expected, what
    if held == "transaction":
        change(path)
        connection.commit()
    connection.close()
    assert texts_of(path, table, column) == expected
    assert_checks_clean(path)


# --- Rewrites in place --------------------------------------------------------------

def other_version(tmp_path, path, table, column):
    """A copy of the file with its first text changed in place (to one of the
    same length): another version of the same size."""
    other = tmp_path / ("other" + path.suffix)
    shutil.copyfile(path, other)
    connection = connect(other)
    cursor = connection.cursor()
    first = texts(connection, table, column)[0]
    cursor.execute(f"UPDATE [{table}] SET [{column}] = ? WHERE [{column}] = ?", ("#" * len(first), first))
    connection.close()
    assert other.stat().st_size == path.stat().st_size
    assert other.read_bytes() != path.read_bytes()
    return other


def rewrite(source, path, keep_time):
    """cp source path (the same file rewritten), the modification time
    set back to what it was when keep_time (as a file system that keeps it
    by the second or two would leave it)."""
    stamp = os.stat(path)
    subprocess.run(["cp", str(source), str(path)], check=True)
    if keep_time:
        os.utime(path, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))


@pytest.mark.parametrize("name, table, column", FILES, ids=FAMILY_IDS)
@pytest.mark.parametrize("read_only", [True, False], ids=["reader", "writer"])
@pytest.mark.parametrize("how", ["other version, time kept", "other version", "cp -p of an older copy",
                                 "same bytes, time kept"])
def test_a_rewrite_in_place_is_found_whatever_it_keeps(tmp_path, name, table, column, read_only, how):
    path = copy_of(tmp_path, name)
    writer = connect(path)
    insert(writer, table, column, "a text to change")
    writer.close()
    older = tmp_path / ("older" + path.suffix)
    shutil.copyfile(path, older)
    os.utime(older, ns=(0, 10**18))
    same = tmp_path / ("same" + path.suffix)
    shutil.copyfile(path, same)
    other = other_version(tmp_path, path, table, column)
    expected = texts_of(path, table, column)
    connection = connect(path, ReadOnly=read_only)
    assert texts(connection, table, column) == expected
    if how == "cp -p of an older copy":
        subprocess.run(["cp", "-p", str(older), str(path)], check=True)
    else:
        rewrite(same if how.startswith("same") else other, path, keep_time=how.endswith("time kept"))
    if how.startswith("same"):
        # Not a byte changed: the connection goes on.
        assert texts(connection, table, column) == expected
        if not read_only:
            insert(connection, table, column, "after")
            expected.append("after")
        connection.close()
        assert texts_of(path, table, column) == expected
        return
    with pytest.raises(access.OperationalError, match=changed_message(path)):
        texts(connection, table, column)
    with pytest.raises(access.OperationalError, match=changed_message(path)):
        texts(connection, table, column)
    connection.close()


@pytest.mark.parametrize("name, table, column", FILES, ids=FAMILY_IDS)
@pytest.mark.parametrize("read_only", [True, False], ids=["reader", "writer"])
def test_pages_appended_with_the_modification_time_set_back_are_found(tmp_path, name, table, column, read_only):
    """Another program appends pages and sets the modification time back
    to the nanosecond: no page the connection read changed, only the size
    tells. The connection gives the file up (a writer would otherwise
    write over the appended pages)."""
    path = copy_of(tmp_path, name)
    connection = connect(path, ReadOnly=read_only)
    expected = texts(connection, table, column)
    before = os.stat(path)
    with open(path, "ab") as f:
        f.write(b"\x01" * 8192)
    os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    assert os.stat(path).st_mtime_ns == before.st_mtime_ns
    with pytest.raises(access.OperationalError, match=changed_message(path)):
        texts(connection, table, column)
    connection.close()
    assert os.path.getsize(path) == before.st_size + 8192
    assert texts_of(path, table, column) == expected


# --- No commit returns for writes dropped -------------------------------------------------

@pytest.mark.parametrize("name, table, column", FILES, ids=FAMILY_IDS)
@pytest.mark.parametrize("between", [True, False], ids=["statement between", "nothing between"])
@pytest.mark.parametrize("how", ["cp", "cp -p"])
def test_every_commit_raises_once_the_writes_were_dropped(tmp_path, name, table, column, between, how):
    path = copy_of(tmp_path, name)
    backup = tmp_path / ("backup" + path.suffix)
    subprocess.run(["cp", "-p", str(path), str(backup)], check=True)
    os.utime(backup, ns=(0, 10**18))
    expected = texts_of(path, table, column)
    connection = connect(path, autocommit=False)
    insert(connection, table, column, "pending")
    subprocess.run(["cp", *(["-p"] if how == "cp -p" else []), str(backup), str(path)], check=True)
    message = changed_message(path)
    if between:
        # A program that catches the statement's error and commits the rest.
        with pytest.raises(access.OperationalError, match=message):
            insert(connection, table, column, "more")
    for _ in range(3):
        with pytest.raises(access.OperationalError, match=message):
            connection.commit()
    with pytest.raises(access.OperationalError, match=message):
        connection.autocommit = True
    # The rollback ends the transaction: nothing is left to commit.
    connection.rollback()
    connection.commit()
    with pytest.raises(access.OperationalError, match=message):
        texts(connection, table, column)
    connection.close()
    assert path.read_bytes() == backup.read_bytes()
    assert texts_of(path, table, column) == expected


@pytest.mark.parametrize("name, table, column", [
    ("jet3-northwind.mdb", "Shippers", "CompanyName"),
    ("jet4-datetest.mdb", "DateTest", "ShortTextCol"),
    ("ace14-table1.accdb", "Table1", "Data"),
], ids=FAMILY_IDS)
@pytest.mark.parametrize("ends", ["rollback", "close", "SQL BEGIN, close"])
def test_a_file_cut_short_is_rolled_back_and_closed_without_a_page_error(tmp_path, name, table, column, ends):
    """Another program cuts the file short under pending writes: the
    rollback (the connection's, or the SQL transaction's that close ends)
    discards them and gives the file up without reading it, and close()
    closes quietly, writing nothing."""
    path = copy_of(tmp_path, name)
    sql = ends.startswith("SQL")
    connection = connect(path, autocommit=sql)
    if sql:
        connection.cursor().execute("BEGIN")
    insert(connection, table, column, "pending")
    os.truncate(path, 16384)
    if ends == "rollback":
        connection.rollback()
        with pytest.raises(access.OperationalError, match=changed_message(path)):
            texts(connection, table, column)
    connection.close()
    assert os.path.getsize(path) == 16384


# --- Linked tables ------------------------------------------------------------------

def linkee_version(tmp_path, label, count):
    """ace12-linkee.accdb with `count` rows of its own added to Table1."""
    version = copy_of(tmp_path, "ace12-linkee.accdb").rename(tmp_path / f"{label}.accdb")
    connection = connect(version)
    connection.cursor().executemany("INSERT INTO Table1 (ID, Field1) VALUES (?, ?)",
                                    [(1000 + i, f"{label} {i}") for i in range(count)])
    connection.close()
    return version


@pytest.mark.parametrize("how", ["copy in place", "os.replace", "touch"])
def test_a_linked_tables_file_is_checked_at_every_statement(tmp_path, how):
    """A changed linked file refuses every statement that reads one of its
    tables, until the connection is closed; the connection's own tables
    still answer."""
    old = linkee_version(tmp_path, "old", 300)
    new = linkee_version(tmp_path, "new", 200)
    linkee = tmp_path / "linkeeTest.accdb"
    shutil.copyfile(old, linkee)
    linker = copy_of(tmp_path, "ace12-linker.accdb")
    connection = connect(linker, ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT count(*) FROM Table2")
    old_count = cursor.fetchone()[0]
    cursor.execute("SELECT count(*) FROM Table2 WHERE ID > 1100")
    assert cursor.fetchone()[0] == 199
    cursor.execute("SELECT count(*) FROM Table1")
    own_count = cursor.fetchone()[0]
    if how == "copy in place":
        subprocess.run(["cp", str(new), str(linkee)], check=True)
        change = "changed by another program"
    elif how == "touch":
        os.utime(linkee, ns=(0, 10**18))
        change = "changed by another program"
    else:
        staged = tmp_path / "staged.accdb"
        shutil.copyfile(new, staged)
        os.replace(staged, linkee)
        change = "replaced or removed"
    message = f'The database file "{linkee}" was {change}'
    for sql in ("SELECT count(*) FROM Table2", "SELECT count(*) FROM Table1",
                "SELECT count(*) FROM Table2 WHERE ID > 1100",
                "SELECT t1.ID FROM Table1 t1 JOIN Table2 t2 ON t1.ID = t2.ID", "SELECT count(*) FROM Table1"):
        if "Table2" in sql:
            with pytest.raises(access.OperationalError, match=message):
                cursor.execute(sql)
        else:
            cursor.execute(sql)
            assert cursor.fetchone()[0] == own_count
    connection.close()
    if how == "touch":
        return
    again = connect(linker, ReadOnly=True)
    cursor = again.cursor()
    cursor.execute("SELECT count(*) FROM Table2")
    assert cursor.fetchone()[0] == old_count - 100
    cursor.execute("SELECT count(*) FROM Table2 WHERE ID > 1100")
    assert cursor.fetchone()[0] == 99
    again.close()


def test_a_linked_file_changed_leaves_the_connections_own_transaction_to_commit(tmp_path):
    copy_of(tmp_path, "ace12-linkee.accdb").rename(tmp_path / "linkeeTest.accdb")
    linker = copy_of(tmp_path, "ace12-linker.accdb")
    connection = connect(linker, autocommit=False)
    cursor = connection.cursor()
    cursor.execute("SELECT count(*) FROM Table2")
    cursor.execute("INSERT INTO Table1 (ID, Field1) VALUES (77, 'kept')")
    hard_link_made_and_removed(tmp_path / "linkeeTest.accdb")
    cursor.execute("SELECT count(*) FROM Table2")
    os.utime(tmp_path / "linkeeTest.accdb", ns=(0, 10**18))
    # Only what reads the linked file is refused.
    cursor.execute("SELECT Field1 FROM Table1 WHERE ID = 77")
    assert cursor.fetchall() == [("kept",)]
    with pytest.raises(access.OperationalError, match="linkeeTest.accdb\" was changed by another program"):
        cursor.execute("SELECT count(*) FROM Table2")
    cursor.execute("INSERT INTO Table1 (ID, Field1) VALUES (78, 'kept too')")
    connection.commit()
    connection.close()
    again = connect(linker, ReadOnly=True)
    cursor = again.cursor()
    cursor.execute("SELECT Field1 FROM Table1 WHERE ID IN (77, 78) ORDER BY ID")
    assert cursor.fetchall() == [("kept",), ("kept too",)]
    again.close()
    assert_checks_clean(linker)


# --- The rollback file reused -------------------------------------------------------------

@pytest.mark.parametrize("name, table, column", FILES, ids=FAMILY_IDS)
def test_a_plain_file_renamed_to_the_rollback_files_name_refuses_the_next_commit(tmp_path, name, table, column):
    path = copy_of(tmp_path, name)
    rollback = f"{path}-rollback"
    connection = connect(path, autocommit=False)
    insert(connection, table, column, "first")
    connection.commit()
    assert os.path.exists(rollback)
    planted = tmp_path / "planted.bin"
    planted.write_bytes(b"not to be touched" * 100)
    os.replace(planted, rollback)
    insert(connection, table, column, "second")
    before = path.read_bytes()
    with pytest.raises(access.OperationalError, match="a file this connection did not make stands at its name"):
        connection.commit()
    assert path.read_bytes() == before
    with open(rollback, "rb") as f:
        assert f.read() == b"not to be touched" * 100
    os.remove(rollback)
    connection.commit()
    connection.close()
    assert texts_of(path, table, column)[-2:] == ["first", "second"]
    assert_checks_clean(path)


# --- Small rewrites in place --------------------------------------------------------
# Another program changes a few bytes of a page that a connection has read,
# in place, and sets the modification time back to the nanosecond: the
# size and times but the change time are as they were, so only the page's
# contents tell. However small the change, the next statement names it, and
# the connection never writes its own copy of the page back over it.

PAGE = 2048  # Jet 3


def customers_page(data):
    """The number of a data page of Customers in Northwind (the page that
    holds the first customer's name), and the page's bytes."""
    at = data.index("Alfreds Futterkiste".encode("cp1252"))
    n = at // PAGE
    return n, bytearray(data[n * PAGE:(n + 1) * PAGE])


def flip_opposite_in_one_lane(page):
    """Two letters 128 bytes apart, each the last byte of an 8-byte word,
    one given its top bit and one losing it (o -> ï, ô -> t): two words of
    a lane of eight changed by opposite amounts."""
    letters = range(ord("a"), ord("z") + 1)
    for p in range(7, PAGE - 128, 8):
        if page[p] in letters and page[p + 128] in letters:
            page[p] |= 0x80
            page[p + 128] |= 0x80  # +2^63 is -2^63 modulo 2^64
            return
    raise AssertionError("no two letters 128 bytes apart at the end of a word")


def flip_byte(at):
    def change(page):
        page[at % PAGE] ^= 0x01
    return change


def swap_words_of_two_lanes(page):
    """Two neighbouring 8-byte words that differ, exchanged (the first the
    end of a 16-byte block, the second the start of the next)."""
    for p in range(PAGE // 2 + 8, PAGE - 16, 16):
        if page[p:p + 8] != page[p + 8:p + 16]:
            page[p:p + 8], page[p + 8:p + 16] = page[p + 8:p + 16], page[p:p + 8]
            return
    raise AssertionError("no two neighbouring words differ")


def move_a_row(page):
    """The bytes of a row (the last 40 of the page, where rows are filled
    from) moved 24 bytes towards the page's start, the bytes they pass over
    moved behind them."""
    end = PAGE
    row, passed = page[end - 40:end], page[end - 64:end - 40]
    assert row != passed
    page[end - 64:end] = row + passed


SMALL_REWRITES = {
    "two words of one lane by opposite amounts": flip_opposite_in_one_lane,
    "one byte at the page's start": flip_byte(0),
    "one byte in the middle": flip_byte(PAGE // 2 + 5 * 16 + 3),
    "one byte at the page's end": flip_byte(PAGE - 1),
    "words swapped between lanes": swap_words_of_two_lanes,
    "a row moved within the page": move_a_row,
}


@pytest.mark.parametrize("how", list(SMALL_REWRITES))
def test_a_small_rewrite_in_place_with_the_times_kept_is_named(tmp_path, how):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = connect(path)
    assert "Alfreds Futterkiste" in texts(connection, "Customers", "CompanyName")
    n, page = customers_page(path.read_bytes())
    changed = bytearray(page)
    SMALL_REWRITES[how](changed)
    assert changed != page and len(changed) == PAGE
    stamp = os.stat(path)
    with open(path, "r+b") as f:
        f.seek(n * PAGE)
        f.write(changed)
    os.utime(path, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns, after.st_ino) == (stamp.st_size, stamp.st_mtime_ns, stamp.st_ino)
    with pytest.raises(access.OperationalError, match=changed_message(path)):
        texts(connection, "Customers", "CompanyName")
    # Nor does a write of another row go through, or its page reach the file.
    with pytest.raises(access.Error):
        connection.cursor().execute("UPDATE Customers SET ContactName = 'x' WHERE CustomerID = ?", ("WOLZA",))
    connection.close()
    with open(path, "rb") as f:
        f.seek(n * PAGE)
        assert f.read(PAGE) == changed
