"""The connection pool from Python: the connection_pool object's settings and
errors, reuse of closed connections, what keeps a connection out of a pool,
and a process that ends with pooled connections idle.

An idle pooled connection keeps its file open and locked, so every test
pools connections of its own copy of a file."""
import shutil
import subprocess
import sys

import pytest

import access
from crosscheck import DATA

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
    POOL.lifetime = 0
    third = access.connect(Database=str(copy), ReadOnly=True)
    assert third.pooled is True
    third.close()
    other = access.connect(Database=str(copy), ReadOnly=True, PoolId=9)
    assert (other.pooled, other.pool_id) == (False, 9)
    other.close()


def test_max_size_one_keeps_one_of_two(pooling, copy):
    POOL.max_size = 1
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
