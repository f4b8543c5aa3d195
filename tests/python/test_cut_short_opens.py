"""Files cut short: a commit cut short, which the next open puts back, and
a file that lost its end, which never answers as if whole.

Many read-only opens at once of a file whose commit was cut short: a
process is killed part-way through a large UPDATE: the file holds part
of the commit and its rollback file (some MB) the pages it saved. Then
sixteen processes, all on one CPU (where each open's look at the rollback
file is slow beside the others'), open the file read-only at once: one
puts the commit back and the others wait for it; every one opens and sees
the committed rows."""
import functools
import os
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import access
from crosscheck import BUILD, DATA, assert_checks_clean, readable_files

ROWS = 60_000
OPENERS = 16

FILL = textwrap.dedent("""
    import sys, access
    c = access.connect(Database=sys.argv[1], DisablePooling=True)
    c.cursor().executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)",
                           [(i, "row %06d of the table, written whole" % i) for i in range(4, int(sys.argv[2]) + 1)])
    c.close()
""")

# The UPDATE grows the file: with the file size limited a little above the
# file's size, the process is killed (SIGXFSZ) at its first write past it,
# part-way through writing the commit's pages.
UPDATE = textwrap.dedent("""
    import resource, signal, sys, access
    c = access.connect(Database=sys.argv[1], DisablePooling=True)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), resource.RLIM_INFINITY))
    c.cursor().execute("UPDATE Table1 SET Data = 'z' || Data")
""")

# Pinned to the first CPU, each opener waits for the go (its stdin closing),
# opens the file read-only and reports the rows it sees.
OPEN = textwrap.dedent("""
    import os, sys, access
    os.sched_setaffinity(0, {0})
    sys.stdin.read()
    try:
        c = access.connect(Database=sys.argv[1], ReadOnly=True, DisablePooling=True)
        cur = c.cursor()
        cur.execute("SELECT COUNT(*), SUM(Data LIKE 'z%'), MIN(Data) FROM Table1")
        print(*cur.fetchone(), sep="|")
        c.close()
    except access.Error as e:
        print("refused:", e)
""")


def run(script, *args):
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                          timeout=300)


def cut_short(tmp_path, committed):
    """A copy of `committed` with an UPDATE of every row cut short part-way
    through writing its pages (the pages it adds are written first)."""
    path = tmp_path / "cut.accdb"
    rollback = tmp_path / "cut.accdb-rollback"
    size = committed.stat().st_size
    for extra in range(1, 8):
        shutil.copyfile(committed, path)
        if rollback.exists():
            rollback.unlink()
        r = run(UPDATE, path, size + extra * 65536)
        assert r.returncode == -signal.SIGXFSZ, r.stderr[-2000:]
        if rollback.exists() and path.read_bytes() != committed.read_bytes():
            return path, rollback
    pytest.fail("no limit cut the UPDATE short part-way")


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="needs sched_setaffinity")
def test_sixteen_read_only_opens_at_once_of_a_commit_cut_short_all_open(tmp_path):
    committed = tmp_path / "committed.accdb"
    shutil.copyfile(DATA / "ace14-table1.accdb", committed)
    committed.chmod(0o644)
    r = run(FILL, committed, ROWS)
    assert r.returncode == 0, r.stderr[-2000:]
    path, rollback = cut_short(tmp_path, committed)
    assert rollback.stat().st_size > 2_000_000
    openers = [subprocess.Popen([sys.executable, "-c", OPEN, str(path)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for _ in range(OPENERS)]
    results = []
    try:
        for opener in openers:
            opener.stdin.close()
        for opener in openers:
            out, err = opener.stdout.read(), opener.stderr.read()
            results.append((opener.wait(timeout=120), out.strip(), err[-2000:]))
    finally:
        for opener in openers:
            if opener.poll() is None:
                opener.kill()
                opener.wait()
    assert results == [(0, f"{ROWS}|0|One", "")] * OPENERS
    assert not rollback.exists()
    assert path.read_bytes() == committed.read_bytes()
    assert_checks_clean(path)


# ---------------------------------------------------------------------------
# Files that lost their end: a copy of each shared file one byte short, and
# one page short. Each either raises an error that says the file is damaged
# (at the open, or at the statement that needs a page it lacks) or answers
# as the whole file does; nothing it lists drops out; jet-check says so.

DAMAGED = "Database file damaged"
JET_CHECK = BUILD / "tools" / "jet-check"


def page_size(data):
    return 2048 if data[0x14] == 0 else 4096  # Jet 3 pages are 2 KB


def answers(path):
    """The open's error; else every table and view SQLite lists, with its
    row count or the error reading it raised."""
    try:
        connection = access.connect(Database=str(path), ReadOnly=True, DisablePooling=True)
    except access.Error as e:
        return f"open: {e}"
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT name FROM sqlite_master WHERE type IN ('table', 'view')")
        counts = {}
        for (name,) in cursor.fetchall():
            try:
                cursor.execute(f'SELECT COUNT(*) FROM "{name}"')
                counts[name] = cursor.fetchone()[0]
            except access.Error as e:
                counts[name] = f"error: {e}"
        return counts
    finally:
        connection.close()


@functools.cache
def whole_answers(name):
    return answers(DATA / name)


def cut_copy(tmp_path, name, cut):
    data = (DATA / name).read_bytes()
    path = tmp_path / name
    path.write_bytes(data[:len(data) - ({"one byte": 1, "100 bytes": 100}.get(cut) or page_size(data))])
    return path


@pytest.mark.parametrize("cut", ["one byte", "one page"])
@pytest.mark.parametrize("name", [p.name for p in readable_files()])
def test_a_file_cut_short_never_answers_as_if_whole(tmp_path, name, cut):
    whole = whole_answers(name)
    path = cut_copy(tmp_path, name, cut)
    got = answers(path)
    if isinstance(got, str):
        assert got.startswith("open: ") and DAMAGED in got, got
    else:
        assert sorted(got) == sorted(whole), "a table or view dropped out of the list"
        for table, count in whole.items():
            if isinstance(got[table], str) and DAMAGED in got[table]:
                continue
            assert got[table] == count, table
    r = subprocess.run([str(JET_CHECK), str(path)], capture_output=True, text=True, timeout=120)
    if r.returncode == 0:
        # Only a whole page that nothing in the file names can go unseen
        # (ace12-sample.accdb ends with such a stray data page): then every
        # answer is the whole file's.
        assert cut == "one page" and got == whole, r.stdout[-2000:]
    else:
        assert r.returncode in (1, 2) and DAMAGED in r.stdout + r.stderr, (r.stdout + r.stderr)[-2000:]


@pytest.mark.parametrize("cut", ["one byte", "one page"])
@pytest.mark.parametrize("name, table, rows", [("jet3-indexcodes.mdb", "Table9", 11),
                                               ("jet3-indexcodes.mdb", "Table9_desc", 11),
                                               ("jet4-otherkeys.mdb", "Odd", 7),
                                               ("ace14-uniqkeys.accdb", "Codes", 10)])
def test_a_table_whose_pages_are_cut_off_is_listed_and_says_so(tmp_path, name, table, rows, cut):
    assert whole_answers(name)[table] == rows
    path = cut_copy(tmp_path, name, cut)
    connection = access.connect(Database=str(path), DisablePooling=True, ReadOnly=name.endswith(".mdb")
                                and name.startswith("jet3"))
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT name FROM sqlite_master WHERE name = ?", (table,))
        assert cursor.fetchall() == [(table,)]
        statements = [f"SELECT COUNT(*) FROM [{table}]", f"SELECT * FROM [{table}] WHERE 1 = 1"]
        if not name.startswith("jet3"):
            statements.append(f"DELETE FROM [{table}]")
        for sql in statements:
            with pytest.raises(access.OperationalError, match=f'Table "{table}" cannot be used: {DAMAGED}'):
                cursor.execute(sql)
    finally:
        connection.close()


@pytest.mark.parametrize("cut", ["100 bytes", "one page"])
@pytest.mark.parametrize("sql", ["SELECT Code FROM Codes",
                                 "SELECT count(Code) FROM Codes WHERE Code > 'a'"])
def test_a_statement_naming_a_column_of_a_table_cut_off_says_why(tmp_path, sql, cut):
    # The view that stands for the unreadable table has no columns: SQLite
    # refuses a column of it, and the table's reason must take that place.
    connection = access.connect(Database=str(cut_copy(tmp_path, "ace14-uniqkeys.accdb", cut)), DisablePooling=True)
    try:
        with pytest.raises(access.OperationalError, match=f'^Table "Codes" cannot be used: {DAMAGED}'):
            connection.cursor().execute(sql)
    finally:
        connection.close()


def test_a_file_cut_inside_its_catalog_is_refused_as_damaged(tmp_path):
    path = tmp_path / "table1.accdb"
    path.write_bytes((DATA / "ace14-table1.accdb").read_bytes()[:70_000])
    with pytest.raises(access.OperationalError, match=f"^{DAMAGED}: cut short at byte 70000, inside page 17$"):
        access.connect(Database=str(path), DisablePooling=True)


def test_a_catalog_without_its_tables_entry_is_refused_as_damaged(tmp_path):
    # The catalog row of the container "Tables" (Jet 3: the catalog is
    # scanned, so its index does not find the row either) renamed.
    data = bytearray((DATA / "jet3-indexcodes.mdb").read_bytes())
    at = 18 * 2048 + data[18 * 2048:19 * 2048].index(b"\x00\x00\x00\x80Tables") + 4
    data[at:at + 6] = b"Tablez"
    path = tmp_path / "no-tables.mdb"
    path.write_bytes(bytes(data))
    message = f'{DAMAGED}: the system catalog (its definition at page 2) has no "Tables" entry'
    with pytest.raises(access.OperationalError) as raised:
        access.connect(Database=str(path), ReadOnly=True, DisablePooling=True)
    assert str(raised.value) == message
    r = subprocess.run([str(JET_CHECK), str(path)], capture_output=True, text=True, timeout=120)
    assert (r.returncode, r.stderr.strip()) == (2, message)


@pytest.mark.parametrize("name", ["jet4-dbapi20.mdb", "ace14-dbapi20.accdb"])
def test_no_page_is_appended_in_place_of_one_the_file_lost(tmp_path, name):
    # The last page is dbapi20test_barflys' definition: a row for the empty
    # dbapi20test_booze needs a new page, which would take its number.
    path = cut_copy(tmp_path, name, "one page")
    before = path.read_bytes()
    connection = access.connect(Database=str(path), DisablePooling=True)
    try:
        cursor = connection.cursor()
        with pytest.raises(access.OperationalError, match=f"^{DAMAGED}: page .* no page is appended in its place$"):
            cursor.execute("INSERT INTO dbapi20test_booze (name) VALUES ('Victoria Bitter')")
            connection.commit()
        connection.rollback()
    finally:
        connection.close()
    assert path.read_bytes() == before


def test_a_table_whose_last_page_was_cut_off_says_so_and_takes_no_page_in_its_place(tmp_path):
    path = tmp_path / "grown.accdb"
    shutil.copyfile(DATA / "ace14-dbapi20.accdb", path)
    path.chmod(0o644)
    connection = access.connect(Database=str(path), DisablePooling=True)
    connection.cursor().executemany("INSERT INTO dbapi20test_booze (name) VALUES (?)",
                                    [(f"beer {i:05d}",) for i in range(3000)])
    connection.commit()
    connection.close()
    data = path.read_bytes()
    assert data[-4096] == 1  # the last page holds booze rows
    path.write_bytes(data[:-4096])
    before = path.read_bytes()
    connection = access.connect(Database=str(path), DisablePooling=True)
    try:
        cursor = connection.cursor()
        # The other table's rows need a new page, which would take the lost
        # one's number (known from booze's map, before any read of it).
        with pytest.raises(access.OperationalError, match="no page is appended in its place$"):
            cursor.executemany("INSERT INTO dbapi20test_barflys (name) VALUES (?)",
                               [(f"bar {i:05d}",) for i in range(500)])
            connection.commit()
        connection.rollback()
        for sql in ("SELECT COUNT(*) FROM dbapi20test_booze", "DELETE FROM dbapi20test_booze"):
            with pytest.raises(access.OperationalError, match=f"^{DAMAGED}: page {len(before) // 4096} is beyond"):
                cursor.execute(sql)
        connection.rollback()
    finally:
        connection.close()
    assert path.read_bytes() == before
