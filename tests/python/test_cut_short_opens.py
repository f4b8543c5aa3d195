"""Many read-only opens at once of a file whose commit was cut short.

A process is killed part-way through a large UPDATE: the file holds part
of the commit and its rollback file (some MB) the pages it saved. Then
sixteen processes, all on one CPU (where each open's look at the rollback
file is slow beside the others'), open the file read-only at once: one
puts the commit back and the others wait for it; every one opens and sees
the committed rows."""
import os
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import access
from crosscheck import DATA, assert_checks_clean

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
