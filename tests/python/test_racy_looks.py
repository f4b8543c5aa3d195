"""What a connection learns of a file's text keys is kept for the process by
the file's state (size and times). A look at the file taken while another
program's write in place could still leave that state as it is (a racy
look: within the step of the file system's times, and of the clock the
kernel stamps them by, after the modification time) gives an answer that is
checked by the content of the pages it rests on before it serves again: on
every road that reaches it. Each round here rewrites the other engine's
rows with the module's keys, learns something from that content, lets
another program write the original bytes back in place so that the state
stays as it was, and then asks a fresh connection, which must read the
file afresh:

- carried: learned at a racy look, the original written back in the same
  second, then this process's own commit a second later (the answer is
  carried over it only where the commit wrote over what the answer saw);
- lagging: file times a tick of the kernel's coarse clock behind the
  module's clock (a test setting stands for the lag, with a tick of 300
  ms): this process's write in the first tick of a second is stamped with
  the second before, and a look then must still count as racy;
- paused: a check of a racy answer that passes while another program's
  write lands during it (a test setting pauses the check) keeps the answer
  as racy, since the look was taken before the pages were read;
- ext4: on a file system of whole-second times (ext4 with 128-byte inodes,
  loop-mounted where the machine allows it), with the kernel's own clock.

People (jet4-queries3.mdb) is asked by an index range, which must give the
rows of a scan; Codes (jet4-uniqkeys.mdb, ace14-uniqkeys.accdb), whose key
holds another engine's entries, must refuse each of that engine's codes
again."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import access
from crosscheck import HAVE_MDBTOOLS, assert_checks_clean, copy_of

SCRIPT = r"""
import os, subprocess, sys, time
import access
path, kind, road = sys.argv[1], sys.argv[2], sys.argv[3]
original = open(path + ".orig", "rb").read()
table, column, tell = {"people": ("People", "Name", "ID"), "codes": ("Codes", "Code", "Code")}[kind]
# The own write, another write undone beside it, and one refused for a
# doubled key.
OWN, EXTRA, FAILS = {
    "people": ("INSERT INTO People (ID, Name) VALUES (100, 'Zed')",
               "INSERT INTO People (ID, Name) VALUES (101, 'Yan')",
               "INSERT INTO People (ID, Name) VALUES (1, 'dup')"),
    "codes": ("DELETE FROM Codes WHERE Code = 'mine'",
              "INSERT INTO Codes (Code, Note) VALUES ('extra', 'x')",
              "INSERT INTO Codes (Code, Note) VALUES ('mine', 'dup')")}[kind]
# The own commit through a released savepoint, a part of it undone by
# ROLLBACK TO; and after a transaction rolled back.
SESSIONS = {"savepoint": ("SAVEPOINT s", OWN, "SAVEPOINT t", EXTRA, "ROLLBACK TO t", "RELEASE s"),
            "rollback-then-commit": ("BEGIN", EXTRA, "ROLLBACK", OWN)}


def foreign(text):
    return text is not None and any(ord(c) >= 0xE000 for c in text)


def put_back(truncate=False):
    with open(path, "r+b") as f:
        f.write(original)
        if truncate:
            f.truncate()


def run(sql, params=(), autocommit=True):
    connection = access.connect(Database=path, autocommit=autocommit)
    try:
        cursor = connection.cursor()
        cursor.execute(sql, params)
        rows = cursor.fetchall() if cursor.description else []
        if not autocommit:
            connection.rollback()
        return rows
    finally:
        connection.close()


def rekey(rows, names):
    # The other engine's rows written again by the module (its own keys).
    connection = access.connect(Database=path)
    cursor = connection.cursor()
    cursor.execute("DELETE FROM %s WHERE %s IN (%s)" % (table, tell, ", ".join("?" * len(rows))),
                   [r[names.index(tell)] for r in rows])
    cursor.executemany("INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(names), ", ".join("?" * len(names))),
                       rows)
    connection.close()


def learn():
    # People: whether Name's index holds another engine's keys; Codes: the
    # list of another engine's entries of the key (an INSERT rolled back).
    if kind == "people":
        run("SELECT ID FROM People WHERE Name = 'zz' COLLATE ACCESS")
    else:
        run("INSERT INTO Codes (Code, Note) VALUES ('learning', 'new')", autocommit=False)


def own_commit(connection=None):
    # (Codes: a row of the module's own in the original bytes, beside the
    # other engine's, so that the commit writes over their pages.)
    sql = ("INSERT INTO People (ID, Name) VALUES (100, 'Zed')" if kind == "people" else
           "DELETE FROM Codes WHERE Code = 'mine'")
    if connection is None:
        run(sql)
    else:
        connection.cursor().execute(sql)
        connection.close()


def wrong(rows, names):
    # What a fresh connection gets wrong: an index range that misses rows
    # of the scan, or the other engine's codes accepted again.
    if kind == "people":
        sql = "SELECT ID FROM People WHERE {} ORDER BY ID"
        condition = "Name COLLATE ACCESS BETWEEN 'a' AND 'FLORA D\u00cdAZ'"
        walked = [r[0] for r in run(sql.format(condition))]
        scanned = [r[0] for r in run(sql.format("(%s) = 1" % condition))]
        assert 1 in scanned
        return [] if walked == scanned else [(walked, scanned)]
    accepted = []
    for row in rows:
        try:
            run("INSERT INTO Codes (Code, Note) VALUES (?, 'again')", (row[names.index("Code")],))
            accepted.append(row[names.index("Code")])
        except access.DatabaseError as e:
            assert "New row violates uniqueness constraint" in str(e), e
    return accepted


def state():
    st = os.stat(path)
    return st.st_size, int(st.st_mtime), int(st.st_ctime)


def next_second(at=0.02):
    time.sleep(1 + at - time.time() % 1)
    return int(time.time())


done, lagged, failures = 0, 0, []
for attempt in range(12 if road != "ext4" else 40):
    put_back(truncate=True)
    connection = access.connect(Database=path)
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM %s" % table)
    names = [d[0] for d in cursor.description]
    rows = [tuple(r) for r in cursor.fetchall() if foreign(r[names.index(column)])]
    connection.close()
    if road == "ext4":
        # The module's last write, the look and the other program's write
        # in the first milliseconds of a second, where the kernel's coarse
        # clock may still stamp the second before.
        rekey(rows, names)
        connection = access.connect(Database=path)
        second = next_second(0.0)
        own_commit(connection)
        before = state()
        learn()
        put_back()
        if state() != before:
            continue
        lagged += before[1] < second
    elif road == "lagging":
        # The module's last write in the first tick of the second (stamped
        # with the second before), then the look and the other program's
        # write within that tick.
        rekey(rows, names)
        second = next_second()
        own_commit()
        learn()
        before = state()
        put_back()
        if time.time() - second >= 0.3 or state() != before:
            continue
    else:
        second = next_second()
        rekey(rows, names)
        learn()
        before = state()
        if road == "paused":
            # Another program writes the original back while a fresh
            # connection's check of the answer (paused) runs.
            writer = subprocess.Popen([sys.executable, "-c",
                "import sys, time; time.sleep(max(0, float(sys.argv[2]) - time.time())); "
                "f = open(sys.argv[1], 'r+b'); f.write(open(sys.argv[1] + '.orig', 'rb').read()); f.close()",
                path, str(second + 0.6)])
            checked = time.time()
            try:
                learn()
            except access.OperationalError as e:
                # (The file changed in place under this connection's
                # statement, which no state shows: debug builds' cache
                # check sees its copies differ from the file.)
                if "Cache check" not in str(e):
                    raise
            writer.wait()
            if checked > second + 0.5:
                continue
        else:
            put_back()
            if int(time.time()) != second:
                continue
        if state() != before:
            continue
        if road == "carried":
            next_second()
            own_commit()
        elif road in SESSIONS:
            next_second()
            connection = access.connect(Database=path)
            cursor = connection.cursor()
            for sql in SESSIONS[road]:
                cursor.execute(sql)
            connection.close()
        elif road == "failed-then-commit":
            # A statement refused for a doubled key, then the own commit.
            next_second()
            connection = access.connect(Database=path)
            cursor = connection.cursor()
            try:
                cursor.execute(FAILS)
                raise SystemExit("a doubled key was accepted")
            except access.DatabaseError:
                pass
            cursor.execute(OWN)
            connection.close()
        elif road == "other-process":
            next_second()
            subprocess.run([sys.executable, "-c", "import access, sys; "
                            "access.connect(Database=sys.argv[1]).cursor().execute(sys.argv[2])", path, OWN],
                           check=True)
        elif road == "fork":
            # The own commit and the fresh connection's look in a child
            # that inherits the kept answers.
            pid = os.fork()
            if pid == 0:
                try:
                    next_second()
                    own_commit()
                    os._exit(3 if wrong(rows, names) else 0)
                except BaseException as e:
                    sys.stderr.write("child: %r\n" % e)
                    os._exit(4)
            code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
            if code == 4:
                raise SystemExit("the child failed")
            if code == 3:
                failures.append((attempt, "child"))
    found = wrong(rows, names)
    if found:
        failures.append((attempt, found))
    done += 1
    if done == 3 and road != "ext4" or done == 10:
        break
print("rounds", done, "lagged", lagged, "failures", failures)
"""


def racy_rounds(path, kind, road, **env):
    """Runs the rounds in a fresh process; (rounds, rounds stamped a second behind, failures)."""
    if kind == "codes":
        connection = access.connect(Database=str(path))
        connection.cursor().execute("INSERT INTO Codes (Code, Note) VALUES ('mine', 'own')")
        connection.close()
    pathlib.Path(str(path) + ".orig").write_bytes(path.read_bytes())
    result = subprocess.run([sys.executable, "-c", SCRIPT, str(path), kind, road],
                            env=dict(os.environ, **env), capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    words = result.stdout.split()
    return int(words[1]), int(words[3]), " ".join(words[5:])


def assert_codes_whole(path):
    """No code stored twice: by the module, by mdb-export, by jet-check."""
    connection = access.connect(Database=str(path))
    codes = [r[0] for r in connection.cursor().execute("SELECT Code FROM Codes").fetchall()]
    connection.close()
    assert len(codes) == len(set(c.casefold() for c in codes)), codes
    assert_checks_clean(path)
    if HAVE_MDBTOOLS:
        exported = subprocess.run(["mdb-export", str(path), "Codes"], capture_output=True, timeout=60, check=True)
        assert len(exported.stdout.decode(errors="replace").splitlines()) == len(codes) + 1


CASES = [("jet4-queries3.mdb", "people"), ("jet4-uniqkeys.mdb", "codes"), ("ace14-uniqkeys.accdb", "codes")]
SECONDS = {"ACCESS_TEST_FILE_TIMES": "seconds"}
ROADS = {"carried": SECONDS, "savepoint": SECONDS, "rollback-then-commit": SECONDS,
         "failed-then-commit": SECONDS, "other-process": SECONDS, "fork": SECONDS,
         "lagging": {"ACCESS_TEST_FILE_TIMES": "seconds", "ACCESS_TEST_COARSE_CLOCK_MS": "300"},
         "paused": {"ACCESS_TEST_FILE_TIMES": "seconds", "ACCESS_TEST_CHECK_PAUSE_MS": "1200"}}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("name, kind", CASES, ids=[c[0] for c in CASES])
def test_an_answer_from_a_racy_look_is_checked_on_every_road(tmp_path, name, kind, road):
    path = copy_of(tmp_path, name)
    rounds, _, failures = racy_rounds(path, kind, road, **ROADS[road])
    assert failures == "[]"
    # (A machine too slow to write and read within the second meets no
    # racy look: nothing shown then.)
    if rounds == 0:
        pytest.skip("no round fitted within the time it needs")
    if kind == "codes":
        assert_codes_whole(path)


@pytest.fixture
def whole_second_folder(tmp_path):
    """A folder on ext4 with 128-byte inodes (whole-second times), loop-mounted; unmounted after."""
    if os.geteuid() != 0:
        pytest.skip("a loop mount needs root")
    if not shutil.which("mkfs.ext4") or not os.path.exists("/dev/loop-control"):
        pytest.skip("no mkfs.ext4 or no loop devices")
    image, mount = tmp_path / "ext4.img", tmp_path / "mnt"
    mount.mkdir()
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    made = subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", str(image)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("mkfs.ext4 -I 128 failed: " + made.stderr.strip())
    mounted = subprocess.run(["mount", "-o", "loop", str(image), str(mount)], capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("the loop mount failed: " + mounted.stderr.strip())
    try:
        yield mount
    finally:
        subprocess.run(["umount", str(mount)], check=True)


@pytest.mark.parametrize("name, kind", CASES, ids=[c[0] for c in CASES])
def test_an_answer_from_a_racy_look_is_checked_on_whole_second_times(whole_second_folder, name, kind):
    path = copy_of(whole_second_folder, name)
    rounds, lagged, failures = racy_rounds(path, kind, "ext4")
    assert failures == "[]", (rounds, lagged)
    if rounds == 0:
        pytest.skip("no round kept the file's state")
    if kind == "codes":
        assert_codes_whole(path)
