"""The connection pool from Python: the connection_pool object's settings and
errors, reuse of closed connections, what keeps a connection out of a pool,
and a process that ends with pooled connections idle.

An idle pooled connection keeps its file open and locked, so every test
pools connections of its own copy of a file."""
import os
import re
import shutil
import subprocess
import sys
import textwrap
import warnings

import pytest

import access
from crosscheck import DATA, HAVE_MDBTOOLS, mdb_rows

NORTHWIND = DATA / "jet3-northwind.mdb"
POOL = access.connection_pool


@pytest.fixture
def pooling():
    """Pooling on, pool 0 at its defaults; put back afterwards."""
    saved = (POOL.enabled, POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate)
    POOL.enabled = True
    POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate = 0, 100, 0, False
    yield POOL
    POOL.enabled, POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate = saved


@pytest.fixture
def copy(tmp_path):
    path = tmp_path / "northwind.mdb"
    shutil.copyfile(NORTHWIND, path)
    return path


def shipper_id(connection):
    cursor = connection.cursor()
    cursor.execute("SELECT ShipperID FROM Shippers WHERE ShipperID = 1")
    return cursor.fetchone()[0]


# --- The connection_pool object ---------------------------------------------------

def test_defaults_and_repr():
    view = POOL[123]
    assert (POOL.id, view.id, view.min_size, view.max_size, view.lifetime, view.validate) == (0, 123, 0, 100, 0, False)
    assert repr(view).endswith("; size = 0, max_connections = 100, lifetime = 0>")
    assert repr(POOL).startswith("<connection_pool object at ")
    if not POOL.enabled and (POOL.min_size, POOL.max_size, POOL.lifetime, POOL.validate) == (0, 100, 0, False):
        assert repr(POOL).endswith(
            "; enabled=False, size = 0, max_connections = 100, lifetime = 0, validate = False>")


@pytest.mark.parametrize("name, value, error, message", [
    ("max_size", -1, access.OperationalError, "Invalid value"),
    ("min_size", -1, access.OperationalError, "Invalid pool size"),
    ("lifetime", -1, access.OperationalError, "Invalid connection lifetime"),
    ("max_size", 2 ** 31, access.OperationalError, "Invalid value"),
    ("lifetime", 2 ** 64, access.OperationalError, "Invalid connection lifetime"),
    ("min_size", True, access.ProgrammingError, "invalid param type"),
    ("max_size", 1.5, access.ProgrammingError, "invalid param type"),
    ("validate", 1, access.ProgrammingError, "invalid param type"),
    ("enabled", 1, access.ProgrammingError, "invalid param type"),
])
def test_refused_settings_keep_the_old_value(name, value, error, message):
    view = POOL[77] if name != "enabled" else POOL
    before = getattr(view, name)
    with pytest.raises(error, match=message):
        setattr(view, name, value)
    assert getattr(view, name) == before


@pytest.mark.parametrize("setting, value, error, message", [
    ("max_size", "ten", access.ProgrammingError,
     r"^invalid param type: connection_pool\[78\]\.max_size accepts an int from 0 to 2147483647, not str$"),
    ("min_size", None, access.ProgrammingError,
     r"^invalid param type: connection_pool\[78\]\.min_size accepts an int from 0 to 2147483647, not NoneType$"),
    ("lifetime", -5, access.OperationalError,
     r"^Invalid connection lifetime: connection_pool\[78\]\.lifetime accepts an int of milliseconds from 0 "
     r"\(no limit\) to 2147483647, not -5$"),
    ("validate", "yes", access.ProgrammingError,
     r"^invalid param type: connection_pool\[78\]\.validate accepts True or False, not str$"),
    ("min_size", 2 ** 31, access.OperationalError,
     r"^Invalid pool size: connection_pool\[78\]\.min_size accepts an int from 0 to 2147483647, not 2147483648$"),
    ("max_size", -1, access.OperationalError,
     r"^Invalid value: connection_pool\[78\]\.max_size accepts an int from 0 to 2147483647, not -1$"),
])
def test_a_refused_setting_names_the_attribute_and_what_it_accepts(setting, value, error, message):
    view = POOL[78]
    view.max_size, view.min_size = 5, 2
    with pytest.raises(error, match=message):
        setattr(view, setting, value)
    assert (view.min_size, view.max_size) == (2, 5)
    with pytest.raises(access.ProgrammingError, match=r"^invalid param type: connection_pool\.enabled accepts True or "
                                                      r"False, not int$"):
        POOL.enabled = 0


@pytest.mark.parametrize("first, then", [
    (("max_size", 0), ("min_size", 1)),
    (("min_size", 10), ("max_size", 5)),
])
def test_the_sizes_are_set_in_either_order(first, then):
    # Neither bounds the other: where min_size is above max_size the pool
    # acts on max_size (see test_max_size_one_keeps_one_of_two).
    view = POOL[79]
    view.min_size, view.max_size = 0, 100
    setattr(view, *first)
    setattr(view, *then)
    assert (getattr(view, first[0]), getattr(view, then[0])) == (first[1], then[1])


@pytest.mark.parametrize("pool_id, message", [
    ("many", "'many' is not a valid integer value: PoolId accepts an integer from -2147483648 to 2147483647"),
    (2 ** 40, "1099511627776 is out of range: PoolId accepts an integer from -2147483648 to 2147483647"),
])
def test_a_refused_pool_id_says_what_it_accepts(copy, pool_id, message):
    with pytest.raises(access.OperationalError, match=re.escape(message)):
        access.connect(Database=str(copy), ReadOnly=True, PoolId=pool_id)


def test_views_and_their_limits():
    POOL[5].max_size = 10
    assert (POOL[5].id, POOL[5].max_size, POOL[5].min_size) == (5, 10, 0)
    POOL[5].max_size = 0
    assert POOL[5].max_size == 0
    POOL[5].max_size = 2 ** 31 - 1
    assert POOL[5].max_size == 2 ** 31 - 1
    assert POOL[-3].id == -3
    with pytest.raises(IndexError):
        POOL[2 ** 31]
    with pytest.raises(TypeError):
        type(POOL[1])()
    with pytest.raises(TypeError):
        len(POOL)


# --- Pooled connections ----------------------------------------------------------

@pytest.mark.parametrize("read_only", [True, False], ids=["read-only", "writable"])
def test_closed_connection_is_reused_without_its_type_casts(pooling, copy, read_only):
    first = access.connect(Database=str(copy), ReadOnly=read_only)
    assert first.pooled is False
    first.addtypecast("ShipperID", str)
    assert shipper_id(first) == "1"
    first_id = first.id
    first.close()
    assert first.pooled is None
    again = access.connect(Database=str(copy), ReadOnly=read_only)
    try:
        assert (again.id, again.pooled) == (first_id, True)
        assert shipper_id(again) == 1
    finally:
        again.close()


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "autocommit off"])
def test_a_pooled_connection_comes_back_writable_after_query_only(pooling, copy, autocommit):
    """PRAGMA query_only, the one value a statement may set for the
    connection, is undone when it goes back to the pool: the next user's
    INSERT is written."""
    first = access.connect(Database=str(copy), autocommit=autocommit)
    first.cursor().execute("PRAGMA query_only = 1")
    with pytest.raises(access.Error, match="readonly"):
        first.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('refused')")
    first_id = first.id
    first.close()
    second = access.connect(Database=str(copy), autocommit=autocommit)
    try:
        assert (second.id, second.pooled) == (first_id, True)
        cursor = second.cursor()
        assert cursor.execute("PRAGMA query_only").fetchone()[0] == 0
        cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('second')")
        second.commit()
    finally:
        second.close()
    POOL.enabled = False  # lets go of the file
    reader = access.connect(Database=str(copy), ReadOnly=True)
    try:
        names = [r[0] for r in reader.cursor().execute("SELECT CompanyName FROM Shippers").fetchall()]
        assert names.count("second") == 1 and "refused" not in names
    finally:
        reader.close()


SETTINGS = ["case_sensitive_like = 1", "writable_schema = 1", "schema_version = 7", "foreign_keys = 0",
            "reverse_unordered_selects = 1", "cache_size = 10"]


def what_a_user_sees(connection):
    """What a connection's settings show: LIKE, the catalog of views, the
    integrity check and PRAGMA values."""
    cursor = connection.cursor()
    seen = {
        "like": cursor.execute("SELECT count(*) FROM Shippers WHERE CompanyName LIKE 'speedy%'").fetchall(),
        "views": cursor.execute("SELECT count(*) FROM sqlite_master WHERE type = 'view'").fetchall(),
        "integrity": cursor.execute("PRAGMA integrity_check").fetchall(),
    }
    for setting in SETTINGS[1:]:
        name = setting.split()[0]
        seen[name] = cursor.execute(f"PRAGMA {name}").fetchall()
    cursor.close()
    return seen


@pytest.mark.parametrize("explain", ["EXPLAIN", "EXPLAIN QUERY PLAN"])
def test_the_next_pooled_user_sees_what_a_fresh_connection_sees(pooling, copy, explain):
    """A user tries to change the connection's settings (EXPLAIN of a
    refused PRAGMA, which SQLite would apply while preparing it); the next
    user of the pool sees what a fresh connection sees."""
    fresh = access.connect(Database=str(copy), DisablePooling=True)
    expected = what_a_user_sees(fresh)
    fresh.close()
    first = access.connect(Database=str(copy))
    cursor = first.cursor()
    for setting in SETTINGS:
        try:
            cursor.execute(f"{explain} PRAGMA {setting}")
        except access.OperationalError:
            pass  # refused: the pool's own guard is what is tried here as well
    cursor.execute("SELECT count(*) FROM Shippers").fetchall()
    first.close()
    second = access.connect(Database=str(copy))
    try:
        assert what_a_user_sees(second) == expected
    finally:
        second.close()


def test_disable_pooling_never_pools(pooling, copy):
    ids = set()
    for _ in range(2):
        connection = access.connect(Database=str(copy), ReadOnly=True, DisablePooling=True)
        assert connection.pooled is False
        ids.add(connection.id)
        connection.close()
    # Nothing idle was left for a pooled request either.
    connection = access.connect(Database=str(copy), ReadOnly=True)
    assert connection.pooled is False
    connection.close()


def test_changed_setting_gives_a_new_pool(pooling, copy):
    first = access.connect(Database=str(copy), ReadOnly=True)
    first.close()
    POOL.lifetime = 600000
    second = access.connect(Database=str(copy), ReadOnly=True)
    assert second.pooled is False
    second.close()
    third = access.connect(Database=str(copy), ReadOnly=True)
    assert third.pooled is True
    third.close()
    # The pool of the old settings let go of its connection when they
    # changed: going back to them finds none.
    POOL.lifetime = 0
    fourth = access.connect(Database=str(copy), ReadOnly=True)
    assert fourth.pooled is False
    fourth.close()
    other = access.connect(Database=str(copy), ReadOnly=True, PoolId=9)
    assert (other.pooled, other.pool_id) == (False, 9)
    other.close()


@pytest.mark.parametrize("min_size", [0, 5])
def test_max_size_one_keeps_one_of_two(pooling, copy, min_size):
    POOL.max_size = 1
    POOL.min_size = min_size
    pair = [access.connect(Database=str(copy), ReadOnly=True) for _ in range(2)]
    for connection in pair:
        connection.close()
    pair = [access.connect(Database=str(copy), ReadOnly=True) for _ in range(2)]
    assert sorted(c.pooled for c in pair) == [False, True]
    assert all(shipper_id(c) == 1 for c in pair)
    for connection in pair:
        connection.close()


def test_failed_connect_never_enters_the_pool(pooling, tmp_path):
    path = tmp_path / "later.mdb"
    with pytest.raises(access.OperationalError):
        access.connect(Database=str(path), ReadOnly=True)
    shutil.copyfile(NORTHWIND, path)
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        assert connection.pooled is False
        assert shipper_id(connection) == 1
    finally:
        connection.close()


def release_by_switching_off():
    POOL.enabled = False


def release_by_max_size_0():
    POOL.max_size = 0


def release_by_shorter_lifetime():
    POOL.lifetime = 60000


def change_another_pool():
    POOL[9].max_size = 0


@pytest.mark.parametrize("change, released", [
    (release_by_switching_off, True),
    (release_by_max_size_0, True),
    (release_by_shorter_lifetime, True),
    (change_another_pool, False),
], ids=lambda v: v.__name__ if callable(v) else str(v))
@pytest.mark.parametrize("state", ["idle", "in use"])
def test_disabling_or_shrinking_the_pool_lets_go_of_the_file(pooling, copy, change, released, state):
    """Switching pooling off or shrinking the pool releases its idle
    connections at once, and a connection in use is closed, not pooled,
    when it is closed: another connect may then open the file."""
    POOL[9].max_size = 100
    connection = access.connect(Database=str(copy))
    if state == "idle":
        connection.close()
        change()
    else:
        change()
        connection.close()
    if released:
        other = access.connect(Database=str(copy), DisablePooling=True)
        other.close()
    else:
        with pytest.raises(access.OperationalError, match="open in another connection"):
            access.connect(Database=str(copy), DisablePooling=True)
    POOL.enabled = False


# --- Connections that no longer stand for their file --------------------------------

def company_names(connection):
    cursor = connection.cursor()
    cursor.execute("SELECT CompanyName FROM Shippers ORDER BY ShipperID")
    return [row[0] for row in cursor.fetchall()]


def replace_by_delete_and_copy(source, path):
    os.remove(path)
    shutil.copyfile(source, path)


def replace_by_rename(source, path):
    staged = path.with_name("staged.mdb")
    shutil.copyfile(source, staged)
    os.replace(staged, path)


def replace_by_copy_in_place(source, path):
    with open(source, "rb") as src, open(path, "r+b") as dst:
        dst.truncate(0)
        shutil.copyfileobj(src, dst)


@pytest.mark.parametrize("replace", [replace_by_delete_and_copy, replace_by_rename, replace_by_copy_in_place],
                         ids=["delete-copy", "rename", "copy-in-place"])
@pytest.mark.parametrize("read_only", [True, False], ids=["read-only", "writable"])
def test_file_replaced_under_an_idle_connection(pooling, copy, tmp_path, replace, read_only):
    """A connection idle in the pool while another file takes its path is
    not handed out: the next connect opens the file now at the path, and a
    row it writes reaches that file."""
    other = tmp_path / "other.mdb"
    shutil.copyfile(NORTHWIND, other)
    writer = access.connect(Database=str(other), DisablePooling=True)
    writer.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('Replacement')")
    writer.close()
    idle = access.connect(Database=str(copy), ReadOnly=read_only)
    assert company_names(idle)[-1] == "Federal Shipping"
    idle.close()
    replace(other, copy)
    again = access.connect(Database=str(copy), ReadOnly=read_only)
    try:
        assert again.pooled is False
        assert company_names(again)[-1] == "Replacement"
        if not read_only:
            again.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('Written')")
            if HAVE_MDBTOOLS:
                names, rows = mdb_rows(copy, "Shippers")
                column = names.index("CompanyName")
                assert [row[column][0] for row in rows][-2:] == ["Replacement", "Written"]
    finally:
        again.close()


def test_file_replaced_under_a_connection_in_use(pooling, copy, tmp_path):
    """A connection whose file was replaced while it was open refuses to
    write, and is not pooled when it closes: the next connect opens the file
    now at the path."""
    held = access.connect(Database=str(copy))
    replace_by_rename(NORTHWIND, copy)
    with pytest.raises(access.OperationalError, match="replaced or removed"):
        held.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('Lost with the old file')")
    held.close()
    again = access.connect(Database=str(copy))
    try:
        assert again.pooled is False
        again.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('Written')")
        assert company_names(again)[-2:] == ["Federal Shipping", "Written"]
    finally:
        again.close()


def fork_held():
    """Forks a child that stops before it runs anything, as a child that
    another thread starts (`cp` by subprocess) does for a moment between its
    fork and its exec: meanwhile it shares every open file description of
    this process. Returns the function that lets it end."""
    read, write = os.pipe()
    with warnings.catch_warnings():
        # The pool's validation thread makes the process multi-threaded;
        # the child only waits and leaves.
        warnings.simplefilter("ignore", DeprecationWarning)
        pid = os.fork()
    if pid == 0:
        os.close(write)
        os.read(read, 1)
        os._exit(0)
    os.close(read)

    def end():
        os.close(write)
        os.waitpid(pid, 0)
    return end


@pytest.mark.parametrize("pooled, read_only", [(True, False), (False, False), (False, True)],
                         ids=["pooled-restored", "closed", "closed-read-only"])
def test_a_child_forked_meanwhile_keeps_no_lock_of_a_closed_connection(pooling, copy, tmp_path, pooled, read_only):
    """The connect right after a close (or, pooled, after a restore that
    made the idle connection stale) opens the file, though a child forked
    while the old connection held it has not run its program yet."""
    backup = tmp_path / "backup.mdb"
    shutil.copyfile(copy, backup)
    first = access.connect(Database=str(copy), ReadOnly=read_only, DisablePooling=not pooled)
    assert shipper_id(first) == 1
    end_child = fork_held()
    try:
        first.close()
        if pooled:
            replace_by_copy_in_place(backup, copy)
        again = access.connect(Database=str(copy))
        try:
            assert again.pooled is False
            again.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('Written')")
        finally:
            again.close()
    finally:
        end_child()
    POOL.enabled = False
    connection = access.connect(Database=str(copy), ReadOnly=True, DisablePooling=True)
    try:
        assert company_names(connection)[-1] == "Written"
    finally:
        connection.close()


@pytest.mark.parametrize("validate", [False, True], ids=["plain", "validate"])
def test_connection_broken_by_a_failed_commit_is_not_pooled(copy, validate):
    """A commit that cannot write the file leaves its connection refusing
    writes: closed, it is freed (and lets go of the file), and the next
    connect opens the file anew. A child process whose files may not grow
    makes the commit fail."""
    script = textwrap.dedent("""
        import resource, signal, sys, access
        path, validate = sys.argv[1], sys.argv[2] == "True"
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        size = __import__("os").path.getsize(path)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
        access.connection_pool.enabled = True
        access.connection_pool.validate = validate
        first = access.connect(Database=path, autocommit=False)
        cursor = first.cursor()
        cursor.executemany("INSERT INTO Categories (CategoryName, Description) VALUES (?, ?)",
                           [(f"Cat {i:04d}", "x" * 30000) for i in range(200)])
        try:
            first.commit()
            raise SystemExit("the commit did not fail")
        except access.Error as e:
            print("commit:", e)
        first.close()
        again = access.connect(Database=path, autocommit=False)
        print("pooled:", again.pooled)
        again.cursor().execute("INSERT INTO Shippers (CompanyName) VALUES ('Fits')")
        again.commit()
        again.close()
    """)
    r = subprocess.run([sys.executable, "-c", script, str(copy), str(validate)], capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0].startswith("commit: ") and "Stream write error: File too large" in lines[0], lines
    assert lines[1:] == ["pooled: False"]
    connection = access.connect(Database=str(copy), ReadOnly=True, DisablePooling=True)
    try:
        assert company_names(connection) == ["Speedy Express", "United Package", "Federal Shipping", "Fits"]
    finally:
        connection.close()


def test_process_ends_cleanly_with_idle_pooled_connections(tmp_path):
    read_only, writable = tmp_path / "r.mdb", tmp_path / "w.mdb"
    for path in (read_only, writable):
        shutil.copyfile(NORTHWIND, path)
    script = (
        "import sys, access\n"
        "access.connection_pool.enabled = True\n"
        "for path, ro in ((sys.argv[1], True), (sys.argv[2], False)):\n"
        "    c = access.connect(Database=path, ReadOnly=ro)\n"
        "    cur = c.cursor(); cur.execute('SELECT COUNT(*) FROM Shippers'); assert cur.fetchone() == (3,)\n"
        "    c.close()\n"
    )
    r = subprocess.run([sys.executable, "-c", script, str(read_only), str(writable)], capture_output=True,
                       timeout=120)
    assert (r.returncode, r.stderr.decode(errors="replace")) == (0, "")


# --- Another connection string to the same file -------------------------------------

@pytest.mark.parametrize("name", ["jet3-northwind.mdb", "jet4-dbapi20.mdb", "ace14-dbapi20.accdb"],
                         ids=["jet3", "jet4", "ace14"])
@pytest.mark.parametrize("first, then", [
    ({"autocommit": False}, {}),
    ({}, {"autocommit": False}),
    ({"ReadOnly": True}, {}),
    ({}, {"ReadOnly": True}),
], ids=["autocommit off, then on", "on, then off", "read-only, then writable", "writable, then read-only"])
def test_a_pooled_connect_takes_the_file_from_idle_connections_of_another_string(pooling, tmp_path, name, first,
                                                                                  then):
    """An idle pooled connection of another connection string to the file
    holds it (locked exclusively, or against writers): a pooled connect to
    it frees that connection and opens. A connection in use still holds the
    file."""
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    access.connect(Database=str(path), **first).close()
    connection = access.connect(Database=str(path), **then)
    assert connection.pooled is False
    connection.cursor().execute("SELECT count(*) FROM MSysObjects")
    with pytest.raises(access.OperationalError, match="open in another connection"):
        access.connect(Database=str(path), **first)
    connection.close()
    # Both strings again, one after the other.
    for options in (first, then, first):
        access.connect(Database=str(path), **options).close()
    POOL.enabled = False


# --- Transactions never outlive their user ----------------------------------------

def connect_by_keywords(path, autocommit):
    return access.connect(Database=str(path), autocommit=autocommit)


def connect_by_string(path, autocommit):
    return access.connect(f"Database={path};autocommit={autocommit}")


@pytest.mark.parametrize("connect", [connect_by_keywords, connect_by_string], ids=["keywords", "string"])
@pytest.mark.parametrize("validate", [False, True], ids=["plain", "validate"])
@pytest.mark.parametrize("opener, autocommit", [("BEGIN", True), ("SAVEPOINT a", True), ("SAVEPOINT a", False)],
                         ids=["BEGIN", "SAVEPOINT", "SAVEPOINT, autocommit off"])
@pytest.mark.parametrize("name, table, key, text", [
    ("jet3-northwind.mdb", "Shippers", "ShipperID", "CompanyName"),
    ("jet4-index.mdb", "Table2", "id", "data"),
    ("ace14-table1.accdb", "Table1", "ID", "Data"),
], ids=["jet3", "jet4", "ace14"])
def test_close_discards_an_open_sql_transaction_before_the_pool_reuses_the_connection(pooling, tmp_path, connect,
                                                                                      validate, opener, autocommit,
                                                                                      name, table, key, text):
    """close() discards what an open SQL transaction wrote (as stdlib
    sqlite3 does), and the connection's own transaction around it: the pool
    hands the connection to the next user with no transaction open, and
    what that user writes is kept."""
    pooling.validate = validate
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    written = f'SELECT "{key}" FROM "{table}" WHERE "{key}" > 10000'
    first = connect(path, autocommit)
    first.cursor().execute(opener)
    insert = f'INSERT INTO "{table}" ("{key}", "{text}") VALUES (?, ?)'
    first.cursor().execute(insert, (10001, "first"))
    first.close()
    second = connect(path, autocommit)
    assert second.pooled is True
    cursor = second.cursor()
    cursor.execute(written)
    assert cursor.fetchall() == []
    cursor.execute(insert, (10002, "second"))
    second.commit()
    second.close()
    POOL.enabled = False  # lets go of the file
    reader = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = reader.cursor()
        cursor.execute(written)
        assert [tuple(r) for r in cursor.fetchall()] == [(10002,)]
    finally:
        reader.close()


# --- Linked tables' files --------------------------------------------------------------

def linker_pair(tmp_path):
    """ace12-linker.accdb and, beside it, its back-end under the name its
    links give."""
    shutil.copyfile(DATA / "ace12-linkee.accdb", tmp_path / "linkeeTest.accdb")
    shutil.copyfile(DATA / "ace12-linker.accdb", tmp_path / "linker.accdb")
    return tmp_path / "linker.accdb", tmp_path / "linkeeTest.accdb"


def linked_ids(linker):
    connection = access.connect(Database=str(linker), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT ID FROM Table2 WHERE ID >= 5000 ORDER BY ID")
        return [row[0] for row in cursor.fetchall()]
    finally:
        connection.close()


def write_back_end(back_end, key):
    connection = access.connect(Database=str(back_end))
    try:
        connection.cursor().execute("INSERT INTO Table1 (ID, Field1) VALUES (?, 'pooled')", (key,))
    finally:
        connection.close()


def test_a_linked_file_held_by_an_idle_connection_opens(pooling, tmp_path):
    """An idle pooled connection holds a linked table's file too: the
    back-end open for writing (locked exclusively, under its own name or
    one renamed onto the back-end since) or read through the front-end
    (locked against writers). Opening that file, through a link or by a
    connect, frees the idle holder; one in use still holds it."""
    linker, back_end = linker_pair(tmp_path)
    write_back_end(back_end, 5001)
    assert linked_ids(linker) == [5001]  # the idle writer lets go
    write_back_end(back_end, 5002)  # the idle reader of the front-end lets go
    assert linked_ids(linker) == [5001, 5002]
    # A new version written in place beside it, then renamed onto the
    # back-end: its idle writer holds the file at that name now.
    staged = tmp_path / "staged.accdb"
    shutil.copyfile(back_end, staged)
    write_back_end(staged, 5003)
    os.replace(staged, back_end)
    assert linked_ids(linker) == [5001, 5002, 5003]
    reader = access.connect(Database=str(linker), ReadOnly=True)
    reader.cursor().execute("SELECT count(*) FROM Table2")
    with pytest.raises(access.OperationalError, match="open in another connection"):
        write_back_end(back_end, 5004)
    reader.close()
    POOL.enabled = False
    assert linked_ids(linker) == [5001, 5002, 5003]


@pytest.mark.parametrize("how", ["copy in place", "os.replace"])
def test_an_idle_connection_whose_linked_file_changed_is_not_reused(pooling, tmp_path, how):
    """Another program puts a new version of the back-end in place while a
    front-end's connection is idle: the next connect reads the new one."""
    linker, back_end = linker_pair(tmp_path)
    assert linked_ids(linker) == []
    new = tmp_path / "new.accdb"
    shutil.copyfile(DATA / "ace12-linkee.accdb", new)
    writer = access.connect(Database=str(new), DisablePooling=True)
    writer.cursor().execute("INSERT INTO Table1 (ID, Field1) VALUES (5001, 'new')")
    writer.close()
    if how == "copy in place":
        shutil.copyfile(new, back_end)
    else:
        os.replace(new, back_end)
    assert linked_ids(linker) == [5001]
