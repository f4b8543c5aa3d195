"""A forked child never lets go of what its parent's connection holds.

A process holds a writable connection and forks (a pre-fork server,
multiprocessing with the fork start method). The child shares the open file
and its lock with the parent: whatever the child does with the inherited
connection (closes it, or ends with sys.exit so that it is finalized) must
leave the parent's lock, rollback file and pool as they are, and any
statement on it is refused. The parent's writes go on committing, and
another process stays out while the parent's connection is open."""
import os
import selectors
import shutil
import subprocess
import sys
import textwrap
import time

import pytest

import access
from crosscheck import DATA

# The script forks after one INSERT; the child tries a statement on the
# inherited connection, then ends as the case says; the parent waits for a
# line on stdin (the test's open meanwhile), writes again and closes.
SCRIPT = textwrap.dedent("""
    import os, sys
    import access
    path, how = sys.argv[1], sys.argv[2]
    pooled = how.startswith("pool")
    if pooled:
        access.connection_pool.enabled = True
    def insert(cursor, n, text):
        cursor.execute("INSERT INTO DateTest (IDCol, ShortTextCol) VALUES (?, ?)", (n, text))
    connection = access.connect(Database=path, DisablePooling=not pooled)
    cursor = connection.cursor()
    insert(cursor, 101, "parent before fork")
    if pooled:
        cursor.close()
        connection.close()  # idle in the pool, holding the file
    pid = os.fork()
    if pid == 0:
        if pooled:
            # The parent's idle connection is not handed out, nor freed to
            # let this open in.
            try:
                other = access.connect(Database=path)
                print("child open:", other.pooled, flush=True)
                insert(other.cursor(), 201, "child")
                other.close()
            except access.Error as e:
                print("child open refused:", e, flush=True)
        else:
            for statement in ("SELECT COUNT(*) FROM DateTest", "INSERT INTO DateTest (IDCol) VALUES (202)"):
                try:
                    cursor.execute(statement)
                    print("child statement ran", flush=True)
                except access.ProgrammingError as e:
                    print("child refused:", e, flush=True)
            try:
                connection.cursor()
                print("child cursor made", flush=True)
            except access.ProgrammingError as e:
                print("child refused:", e, flush=True)
            if how == "close":
                cursor.close()
                connection.close()
                os._exit(0)
        sys.exit(0)  # finalized: the inherited connection is freed
    os.waitpid(pid, 0)
    print("child done", flush=True)
    sys.stdin.readline()
    if pooled:
        connection = access.connect(Database=path)
        cursor = connection.cursor()
    insert(cursor, 102, "parent after fork")
    cursor.close()
    connection.close()
    print("parent done", flush=True)
""")


def read_lines_until(process, last, timeout=60):
    """The lines the process prints up to `last` (a child that hangs in its
    exit ends the wait at the deadline)."""
    lines, deadline = [], time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while time.monotonic() < deadline:
            if not selector.select(max(0.0, deadline - time.monotonic())):
                break
            line = process.stdout.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
            if line.startswith(last):
                break
    return lines


@pytest.mark.parametrize("how", ["close", "exit", "pool-exit"])
def test_a_forked_child_leaves_the_parents_connection_alone(tmp_path, how):
    path = tmp_path / "fork.mdb"
    shutil.copyfile(DATA / "jet4-datetest.mdb", path)
    script = tmp_path / "fork_child.py"
    script.write_text(SCRIPT)
    parent = subprocess.Popen([sys.executable, str(script), str(path), how], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = read_lines_until(parent, "child done")
        assert lines and lines[-1] == "child done", (lines, parent.stderr.read() if parent.poll() is not None else "")
        child = lines[:-1]
        if how == "pool-exit":
            assert len(child) == 1 and child[0].startswith("child open refused:"), child
            assert "open in another connection or process" in child[0]
        else:
            assert len(child) == 3, child
            for line in child:
                assert line.startswith("child refused:"), child
                assert f"the connection was opened in process {parent.pid} and cannot be used in process" in line
                assert "(after fork)" in line
        # The parent's hold is there still: another process's writable open
        # is refused, and the parent's rollback file is in place.
        with pytest.raises(access.Error, match="open in another connection or process"):
            access.connect(Database=str(path), DisablePooling=True)
        assert os.path.exists(str(path) + "-rollback")
        out, err = parent.communicate("\n", timeout=60)
    finally:
        if parent.poll() is None:
            parent.kill()
            parent.wait()
    assert parent.returncode == 0, err
    assert out.strip() == "parent done", (out, err)
    connection = access.connect(Database=str(path), ReadOnly=True, DisablePooling=True)
    rows = connection.cursor().execute("SELECT IDCol, ShortTextCol FROM DateTest WHERE IDCol > 100 ORDER BY IDCol")
    assert [tuple(r) for r in rows.fetchall()] == [(101, "parent before fork"), (102, "parent after fork")]
    connection.close()
    assert not os.path.exists(str(path) + "-rollback")


# The parent's pool holds an idle writable connection (and runs its
# validation thread) when it forks; the child never touches the module and
# ends with sys.exit, which frees the module's pool managers at exit.
UNTOUCHED = textwrap.dedent("""
    import os, sys, time, warnings
    import access
    warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with threads
    access.connection_pool.enabled = True
    connection = access.connect(Database=sys.argv[1])
    connection.cursor().execute("INSERT INTO DateTest (IDCol, ShortTextCol) VALUES (301, 'before fork')")
    connection.close()  # idle in the pool, holding the file
    pid = os.fork()
    if pid == 0:
        sys.exit(0)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            print("child exit status", os.waitstatus_to_exitcode(status), flush=True)
            break
        time.sleep(0.05)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("child hung at exit", flush=True)
    connection = access.connect(Database=sys.argv[1])
    print("parent reuses", connection.pooled, flush=True)
    connection.close()
""")


def test_a_child_that_never_uses_the_module_exits_beside_the_parents_idle_pooled_connection(tmp_path):
    path = tmp_path / "fork.mdb"
    shutil.copyfile(DATA / "jet4-datetest.mdb", path)
    script = tmp_path / "untouched.py"
    script.write_text(UNTOUCHED)
    r = subprocess.run([sys.executable, str(script), str(path)], capture_output=True, text=True, timeout=120)
    assert (r.returncode, r.stdout.splitlines()) == (0, ["child exit status 0", "parent reuses True"]), r.stderr


# The answers a parent kept for a file (whether People's Name index holds
# another engine's keys), used by a forked child's fresh connections, before
# and after the child's own write, and by the parent's after the child's:
# each lookup gives the rows of a scan.
KEPT = textwrap.dedent("""
    import os, sys
    import access
    path = sys.argv[1]
    sql = "SELECT ID FROM People WHERE {} ORDER BY ID"
    condition = "Name COLLATE ACCESS BETWEEN 'a' AND 'FLORA D\\u00cdAZ'"
    def same(label):
        connection = access.connect(Database=path, DisablePooling=True)
        cursor = connection.cursor()
        walked = [r[0] for r in cursor.execute(sql.format(condition)).fetchall()]
        scanned = [r[0] for r in cursor.execute(sql.format("(%s) = 1" % condition)).fetchall()]
        connection.close()
        print(label, walked == scanned and 1 in scanned, flush=True)
    same("parent")
    pid = os.fork()
    if pid == 0:
        same("child")
        connection = access.connect(Database=path, DisablePooling=True)
        connection.cursor().execute("INSERT INTO People (ID, Name) VALUES (100, 'Zed')")
        connection.close()
        same("child after its write")
        os._exit(0)
    os.waitpid(pid, 0)
    same("parent after the child's write")
""")


def test_a_forked_child_uses_the_answers_its_parent_kept(tmp_path):
    path = tmp_path / "people.mdb"
    shutil.copyfile(DATA / "jet4-queries3.mdb", path)
    path.chmod(0o644)
    result = subprocess.run([sys.executable, "-c", KEPT, str(path)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:4] == ["parent True", "child True", "child after its write True",
                                            "parent after the child's write True"], (result.stdout, result.stderr)
