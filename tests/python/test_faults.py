"""Faults met by a hostile caller: Python code run during an operation that
closes what the operation uses, Ctrl-C during a long statement, values that
do not fit (as DB-API errors naming the parameter or column), and the
smaller ones: quoted file names, aware date-times and object rows.

The shared files are opened with ReadOnly=True; a test that writes works on
a copy in a temporary folder."""
import datetime
import decimal
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap

import pytest

import access
from crosscheck import DATA, assert_checks_clean

NORTHWIND = DATA / "jet3-northwind.mdb"


def connect(path=NORTHWIND, **keys):
    return access.connect(Database=str(path), ReadOnly=True, **keys)


def writable_copy(tmp_path, name="jet4-dbapi20.mdb", as_name=None):
    copy = tmp_path / (as_name or name)
    shutil.copy(DATA / name, copy)
    return copy


# --- Python code that closes what an operation uses ------------------------------

def rows_closing(close, at=1):
    """Parameter rows for "SELECT :a" that call close() at row `at`."""
    for n in range(3):
        if n == at:
            close()
        yield (n,)


class ClosingDecimal(decimal.Decimal):
    """A Decimal whose formatting (the module formats a Decimal to bind it)
    runs the callback it carries."""
    callback = None

    def __format__(self, format_spec):
        type(self).callback()
        return super().__format__(format_spec)


def run_case(case, connection, cursor):
    if case == "generator closes the cursor":
        cursor.executemany("SELECT :a", rows_closing(cursor.close))
    elif case == "generator closes the connection":
        cursor.executemany("SELECT :a", rows_closing(connection.close))
    elif case == "generator closes the connection at the first row":
        cursor.executemany("SELECT :a", rows_closing(connection.close, at=0))
    elif case == "parameter formatting closes the connection":
        ClosingDecimal.callback = connection.close
        cursor.execute("SELECT :a", (ClosingDecimal("1.5"),))
    elif case == "parameter formatting closes the cursor":
        ClosingDecimal.callback = cursor.close
        cursor.executemany("SELECT :a", [(1,), (ClosingDecimal("2.5"),)])
    elif case == "generator executes on the same cursor":
        cursor.executemany("SELECT :a", rows_closing(lambda: cursor.execute("SELECT 1")))


@pytest.mark.parametrize("case, error, message, connection_open", [
    ("generator closes the cursor", access.InterfaceError, "the cursor already closed", True),
    ("parameter formatting closes the cursor", access.InterfaceError, "the cursor already closed", True),
    ("generator closes the connection", access.InterfaceError, "connection is closed", False),
    ("generator closes the connection at the first row", access.InterfaceError, "connection is closed", False),
    ("parameter formatting closes the connection", access.InterfaceError, "connection is closed", False),
    ("generator executes on the same cursor", access.ProgrammingError,
     "the cursor is executing a statement already", True),
])
def test_python_code_closing_what_an_operation_uses(case, error, message, connection_open):
    connection = connect()
    cursor = connection.cursor()
    with pytest.raises(error) as raised:
        run_case(case, connection, cursor)
    assert str(raised.value) == message
    if connection_open:
        other = connection.cursor()
        other.execute("SELECT COUNT(*) FROM Shippers")
        assert other.fetchall() == [(3,)]
        connection.close()
    else:
        with pytest.raises(access.InterfaceError, match="connection is closed"):
            connection.cursor()
        with pytest.raises(access.InterfaceError, match="the cursor already closed"):
            cursor.execute("SELECT 1")


def test_a_write_whose_rows_close_the_connection_writes_nothing(tmp_path):
    path = writable_copy(tmp_path)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("SELECT COUNT(*) FROM dbapi20test_booze")
    before = cursor.fetchone()[0]
    connection.autocommit = False
    with pytest.raises(access.InterfaceError, match="connection is closed"):
        cursor.executemany("INSERT INTO dbapi20test_booze (name) VALUES (:n)",
                           (("x",) if i < 2 else connection.close() for i in range(4)))
    again = access.connect(Database=str(path))
    check = again.cursor()
    check.execute("SELECT COUNT(*) FROM dbapi20test_booze")
    assert check.fetchone()[0] == before
    again.close()


# --- Ctrl-C -------------------------------------------------------------------------

CTRL_C_CHILD = textwrap.dedent("""
    import sys, access
    connection = access.connect(Database=sys.argv[1], ReadOnly=True)
    cursor = connection.cursor()
    print("running", flush=True)
    try:
        cursor.execute(sys.argv[2])
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    cursor.execute("SELECT COUNT(*) FROM Shippers")
    print("after", cursor.fetchall(), flush=True)
    connection.close()
""")


@pytest.mark.parametrize("sql", [
    "SELECT COUNT(*) FROM Orders a, [Order Details] b, Customers c WHERE a.Freight + b.UnitPrice > c.Fax",
    # a virtual table filtered again for every pair of rows
    "SELECT COUNT(*) FROM Orders a, [Order Details] b, [Order Details] c WHERE c.OrderID > a.OrderID + 1",
])
def test_ctrl_c_interrupts_a_running_statement_and_the_connection_goes_on(tmp_path, sql):
    script = tmp_path / "child.py"
    script.write_text(CTRL_C_CHILD)
    child = subprocess.Popen([sys.executable, str(script), str(NORTHWIND), sql], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "running"
        # Long enough for the statement to be well under way.
        try:
            child.wait(timeout=1.0)
        except subprocess.TimeoutExpired:
            pass
        child.send_signal(signal.SIGINT)
        # Each statement runs for minutes when nothing stops it.
        out, err = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err[-3000:]
    assert out.split("\n")[:2] == ["interrupted", "after [(3,)]"], (out, err[-3000:])


# --- Values that do not fit ---------------------------------------------------------

@pytest.mark.parametrize("sql, parameters, message", [
    ("SELECT :a", (2 ** 70,), "invalid value of parameter a: "),
    ("SELECT :a", (-2 ** 64,), "invalid value of parameter a: "),
    ("SELECT :a, :b", (1, "x\ud800y"), "invalid value of parameter b: "),
    ("SELECT ?", ("\udfff",), "invalid value of parameter p1: "),
])
def test_parameters_that_do_not_fit_are_data_errors_naming_them(sql, parameters, message):
    connection = connect()
    cursor = connection.cursor()
    with pytest.raises(access.DataError) as raised:
        cursor.execute(sql, parameters)
    assert str(raised.value).startswith(message)
    cursor.execute("SELECT :a", (2 ** 63 - 1,))
    assert cursor.fetchall() == [(2 ** 63 - 1,)]
    connection.close()


def test_a_lone_surrogate_is_refused_and_never_written(tmp_path):
    path = writable_copy(tmp_path)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    with pytest.raises(access.DataError, match="invalid value of parameter n"):
        cursor.executemany("INSERT INTO dbapi20test_booze (name) VALUES (:n)", [("fine",), ("bad\ud83d",)])
    cursor.execute("SELECT COUNT(*) FROM dbapi20test_booze WHERE name = 'fine' OR name LIKE 'bad%'")
    assert cursor.fetchall() == [(0,)]
    connection.close()


def test_text_that_is_not_utf8_is_a_data_error_naming_the_column():
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("SELECT CAST(x'41ff42' AS TEXT) AS broken")
    with pytest.raises(access.DataError) as raised:
        cursor.fetchall()
    assert str(raised.value).startswith("invalid value of column broken: ")
    connection.close()


def test_huge_sizes_and_positions():
    connection = connect()
    cursor = connection.cursor()
    cursor.execute("SELECT ShipperID FROM Shippers ORDER BY 1")
    # More rows than there can be: all of them.
    assert cursor.fetchmany(2 ** 40) == [(1,), (2,), (3,)]
    for value in (2 ** 40, -2 ** 40):
        with pytest.raises(IndexError, match="invalid scroll value"):
            cursor.scroll(value, "absolute")
        with pytest.raises(access.ProgrammingError, match="arraysize out of range"):
            cursor.arraysize = value
    assert cursor.arraysize == 1
    cursor.arraysize = 2
    cursor.scroll(0, "absolute")
    assert cursor.fetchmany() == [(1,), (2,)]
    connection.close()


# --- Smaller ones -------------------------------------------------------------------

@pytest.mark.parametrize("name", ["[main].mdb", '"temp".mdb', "[x].mdb"])
def test_file_names_in_brackets_or_quotes_open(tmp_path, name):
    path = writable_copy(tmp_path, "jet3-northwind.mdb", name)
    connection = connect(path)
    cursor = connection.cursor()
    cursor.execute("SELECT COUNT(*) FROM Shippers")
    assert cursor.fetchall() == [(3,)]
    connection.close()


def test_aware_datetimes_are_written_as_local_time(tmp_path):
    path = writable_copy(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    aware = datetime.datetime(2024, 3, 5, 12, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=5)))
    cursor.execute("UPDATE Orders SET OrderDate = :a WHERE OrderID = 10330", (aware,))
    cursor.execute("SELECT OrderDate FROM Orders WHERE OrderID = 10330")
    assert cursor.fetchall() == [(aware.astimezone().replace(tzinfo=None),)]
    with pytest.raises(access.DataError, match="invalid value of parameter a: a time with tzinfo"):
        cursor.execute("SELECT :a", (datetime.time(1, 2, tzinfo=datetime.timezone.utc),))
    connection.close()


def test_object_rows_have_an_attribute_per_column():
    connection = connect()
    cursor = connection.cursor()
    cursor.rowtype = "object"
    assert cursor.rowtype is object
    cursor.execute("SELECT ShipperID AS id, CompanyName AS [company name] FROM Shippers ORDER BY 1")
    first = cursor.fetchone()
    assert (first.id, getattr(first, "company name")) == (1, "Speedy Express")
    assert [row.id for row in cursor.fetchall()] == [2, 3]
    cursor.rowtype = tuple
    assert cursor.rowtype is tuple
    connection.close()


# --- A commit that fails ------------------------------------------------------------

FAILED_COMMIT_CHILD = textwrap.dedent("""
    import json, os, resource, signal, sys, access
    path, ends_with = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    size = os.path.getsize(path)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, resource.RLIM_INFINITY))
    connection = access.connect(Database=path, autocommit=False)
    cursor = connection.cursor()
    cursor.executemany("INSERT INTO DateTest (ShortTextCol, LongTextCol) VALUES (?, ?)",
                       [(f"row {i}", "x" * 3000) for i in range(30)])
    cursor.execute("DELETE FROM DateTest WHERE IDCol IN (1, 2)")
    try:
        connection.commit()
        raise SystemExit("the commit did not fail")
    except access.OperationalError as e:
        error = str(e)
    if ends_with == "rollback":
        connection.rollback()
    seen = {}
    for name, sql in [("count", "SELECT COUNT(*) FROM DateTest"),
                      ("by index", "SELECT COUNT(*) FROM DateTest WHERE IDCol > 0"),
                      ("new rows", "SELECT COUNT(*) FROM DateTest WHERE ShortTextCol LIKE 'row %'"),
                      ("deleted rows", "SELECT COUNT(*) FROM DateTest WHERE IDCol IN (1, 2)")]:
        cursor.execute(sql)
        seen[name] = cursor.fetchone()[0]
    try:
        cursor.execute("INSERT INTO DateTest (ShortTextCol) VALUES ('after')")
        connection.commit()
        seen["write"] = "accepted"
    except access.Error as e:
        seen["write"] = str(e)
    connection.close()
    print(json.dumps({"error": error, "seen": seen}))
""")


@pytest.mark.parametrize("ends_with", ["rollback", "nothing"])
def test_after_a_commit_that_failed_the_connection_reads_the_file(tmp_path, ends_with):
    """A commit refused for a full disk (here a file that may not grow):
    the connection that tried it reads what the file holds, as a new
    connection does, whether the program rolls back or not; it accepts no
    further write."""
    path = writable_copy(tmp_path, "jet4-datetest.mdb")
    script = tmp_path / "child.py"
    script.write_text(FAILED_COMMIT_CHILD)
    r = subprocess.run([sys.executable, str(script), str(path), ends_with], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr[-3000:]
    result = json.loads(r.stdout)
    assert result["error"] == f"Stream write error: File too large; {LOST}"
    assert result["seen"] == {"count": 6, "by index": 6, "new rows": 0, "deleted rows": 2,
                              "write": "A commit failed to write the database file; it accepts no further writes"}
    assert path.read_bytes() == (DATA / "jet4-datetest.mdb").read_bytes()
    assert not os.path.exists(str(path) + "-rollback")
    connection = access.connect(Database=str(path), ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT COUNT(*) FROM DateTest")
    assert cursor.fetchall() == [(6,)]
    connection.close()


# --- Write faults injected into a child process -------------------------------------

# Preloaded into a child: fails writes (pwrite) and flushes (fdatasync) of
# FAULT_FILE with FAULT_ERRNO once the file FAULT_ARM exists. "once": the
# file's next write fails, once (the arming file is removed). "sticky": from
# the file's next flush on, every write and flush of it and of its rollback
# file fails.
FAULT_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int sticky_failing;

/* 1: the database file, 2: its rollback file, 0: another. */
static int target(int fd) {
    const char *file = getenv("FAULT_FILE");
    char link[64], path[PATH_MAX + 1];
    if (!file) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, PATH_MAX);
    if (n <= 0) return 0;
    path[n] = 0;
    size_t len = strlen(file);
    if (strcmp(path, file) == 0) return 1;
    if (strncmp(path, file, len) == 0 && strncmp(path + len, "-rollback", 9) == 0) return 2;
    return 0;
}

static int fail(void) {
    errno = atoi(getenv("FAULT_ERRNO"));
    return -1;
}

/* Whether this call on fd fails; flush tells a flush from a write. */
static int fails(int fd, int flush) {
    int t = target(fd);
    if (!t) return 0;
    if (sticky_failing) return 1;
    const char *arm = getenv("FAULT_ARM");
    if (t != 1 || !arm || access(arm, F_OK) != 0) return 0;
    int sticky = strcmp(getenv("FAULT_MODE"), "sticky") == 0;
    if (sticky != flush) return 0;
    unlink(arm);
    sticky_failing = sticky;
    return 1;
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real) real = dlsym(RTLD_NEXT, "pwrite");
    if (fails(fd, 0)) return fail();
    return real(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
    static ssize_t (*real)(int, const void *, size_t, off_t);
    if (!real) real = dlsym(RTLD_NEXT, "pwrite64");
    if (fails(fd, 0)) return fail();
    return real(fd, buf, count, offset);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = dlsym(RTLD_NEXT, "fdatasync");
    if (fails(fd, 1)) return fail();
    return real(fd);
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = dlsym(RTLD_NEXT, "fsync");
    if (fails(fd, 1)) return fail();
    return real(fd);
}
"""


@pytest.fixture(scope="session")
def fault_shim(tmp_path_factory):
    folder = tmp_path_factory.mktemp("shim")
    source = folder / "faults.c"
    source.write_text(FAULT_SHIM)
    shim = folder / "faults.so"
    r = subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(shim), str(source), "-ldl"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return shim


def run_with_faults(shim, script, path, errno_name, mode, *args):
    """Runs the script in a child whose writes of the file fail as the shim
    says once the script creates the file named by FAULT_ARM; its JSON."""
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(p for p in (env.get("LD_PRELOAD"), str(shim)) if p)
    env.update(FAULT_FILE=os.path.realpath(path), FAULT_ARM=str(path) + ".arm",
               FAULT_ERRNO=str(getattr(__import__("errno"), errno_name)), FAULT_MODE=mode)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(script), str(path), *args], capture_output=True,
                       text=True, timeout=120, env=env)
    assert r.returncode == 0, r.stderr[-3000:]
    return json.loads(r.stdout)


LOST = "the transaction is lost and the connection accepts no further writes"

RETRIED_COMMIT_CHILD = """
    import json, sys, access
    path, end = sys.argv[1], sys.argv[2]
    connection = access.connect(Database=path, autocommit=False)
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('r')")
    open(path + ".arm", "w").close()
    errors = []
    for attempt in range(3):
        try:
            if end == "commit()" or attempt == 0:
                connection.commit()
            elif end == "autocommit = True":
                connection.autocommit = True
            else:
                cursor.execute(end)
            errors.append(None)
        except access.Error as e:
            errors.append(f"{type(e).__name__}: {e}")
    errors.append(connection.autocommit)
    connection.close()
    print(json.dumps(errors))
"""


@pytest.mark.parametrize("end", ["commit()", "COMMIT", "END", "autocommit = True"])
@pytest.mark.parametrize("errno_name, text", [("ENOSPC", "No space left on device"),
                                              ("EIO", "Input/output error")])
def test_after_a_commit_that_failed_every_commit_raises_its_error(tmp_path, fault_shim, errno_name, text, end):
    """The database file's first write fails once: the commit says its
    transaction is lost and that the connection refuses writes, and each
    later commit, by commit(), SQL or turning autocommit on, raises the same
    instead of returning as if it committed (autocommit stays off). The
    file stays as it was."""
    path = writable_copy(tmp_path, "jet3-northwind.mdb")
    errors = run_with_faults(fault_shim, RETRIED_COMMIT_CHILD, path, errno_name, "once", end)
    expected = f"OperationalError: Stream write error: {text}; {LOST}"
    assert errors == [expected] * 3 + [False]
    assert path.read_bytes() == (DATA / "jet3-northwind.mdb").read_bytes()
    assert not os.path.exists(str(path) + "-rollback")


STICKY_CHILD = """
    import json, sys, access
    path = sys.argv[1]
    connection = access.connect(Database=path)
    cursor = connection.cursor()
    open(path + ".arm", "w").close()
    try:
        cursor.execute("UPDATE Customers SET CompanyName = substr(CompanyName || 'xxxxxxxxxxxx', 1, 40); SELECT 1")
        error = None
    except access.Error as e:
        error = str(e)
    try:
        connection.close()
    except access.Error:
        pass
    print(json.dumps(error))
"""


def test_a_text_whose_statement_may_have_committed_says_so(tmp_path, fault_shim):
    """Every write and flush fails from the database file's first flush on:
    the update's commit can neither be put back nor marked, so the next open
    may find it; the note the text adds says so too, and the next open
    finds the whole update or none of it."""
    path = writable_copy(tmp_path, "jet3-northwind.mdb")
    error = run_with_faults(fault_shim, STICKY_CHILD, path, "EIO", "sticky")
    assert "the next open may find this commit in the file" in error
    assert error.endswith('(statement 1 of the text, "UPDATE Customers SET CompanyName = substr(CompanyName || '
                          "'xxxxxxxxxxxx', 1, 40)\"; no statement before it took effect; its own commit may be kept)")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("SELECT count(*), sum(CompanyName LIKE '%xxxx') FROM Customers")
    total, updated = cursor.fetchone()
    connection.close()
    assert updated in (0, total), (updated, total)
    assert not os.path.exists(str(path) + "-rollback")
    assert_checks_clean(path)
