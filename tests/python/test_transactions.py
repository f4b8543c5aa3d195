"""The connection's transaction (commit(), rollback(), autocommit, close())
and SQL's (BEGIN, COMMIT, END, ROLLBACK, SAVEPOINT, RELEASE, ROLLBACK TO)
agree about what is open, and a statement left behind by a cursor never
keeps a transaction from ending.

Sequences of both kinds of step run on a copy of a file and, as the model,
on the standard library's sqlite3 in its legacy transaction control: while
the connection's autocommit is on, sqlite3 with isolation_level=None whose
commit() and rollback() do nothing (as with its autocommit=True); while it
is off (set by connect() or by the attribute), isolation_level="DEFERRED",
where the first statement that writes after a commit or rollback, an SQL
COMMIT, END or ROLLBACK included, begins a transaction, and BEGIN or a
SAVEPOINT with nothing open opens one that COMMIT or the RELEASE of that
savepoint commits. A step of several statements joined by " + " is one
text in one execute for the module, and its statements one by one for
sqlite3. A table of sequences runs, then seeded random ones.
"""
import os
import random
import shutil
import sqlite3

import pytest

import access
from crosscheck import DATA, HAVE_MDBTOOLS, assert_checks_clean, mdb_rows

NORTHWIND = DATA / "jet3-northwind.mdb"
ROWS = ("A", "B", "C")  # the rows a sequence may insert


def names(path):
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT CompanyName FROM Shippers ORDER BY ShipperID")
        return [r[0] for r in cursor.fetchall()]
    finally:
        connection.close()


@pytest.fixture
def copy(tmp_path):
    path = tmp_path / "northwind.mdb"
    shutil.copyfile(NORTHWIND, path)
    return path


# --- A statement left behind never keeps a transaction from ending ----------------

WRITES = {
    "UPDATE": "UPDATE Shippers SET CompanyName = 'X' WHERE ShipperID = 1",
    "INSERT": "INSERT INTO Shippers (CompanyName) VALUES ('explained')",
    "DELETE": "DELETE FROM Shippers WHERE ShipperID = 2",
}


def fetched_and_closed(connection, cursor, text):
    cursor.fetchall()
    cursor.close()


def fetched_and_left_open(connection, cursor, text):
    cursor.fetchall()


def closed_unfetched(connection, cursor, text):
    cursor.close()


def replaced_by_another_execute(connection, cursor, text):
    cursor.execute("SELECT ShipperID FROM Shippers")
    cursor.fetchone()
    cursor.execute("SELECT 1")


def kept_by_the_connection_and_run_again(connection, cursor, text):
    # A closed cursor's statement is the connection's to keep; a second
    # cursor takes it for the same text.
    cursor.fetchone()
    cursor.close()
    again = connection.cursor()
    again.execute(text)
    again.fetchone()
    again.close()


@pytest.mark.parametrize("leave", [fetched_and_closed, fetched_and_left_open, closed_unfetched,
                                   replaced_by_another_execute, kept_by_the_connection_and_run_again],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("explain", ["EXPLAIN", "EXPLAIN QUERY PLAN"])
@pytest.mark.parametrize("write", list(WRITES))
def test_an_explained_write_leaves_no_statement_running(copy, write, explain, leave):
    """After an EXPLAIN of a write, BEGIN ... COMMIT and SAVEPOINT ...
    RELEASE return and keep their rows, and so does a later autocommit
    write."""
    connection = access.connect(Database=str(copy))
    try:
        cursor = connection.cursor()
        text = f"{explain} {WRITES[write]}"
        cursor.execute(text)
        leave(connection, cursor, text)
        other = connection.cursor()
        other.execute("BEGIN")
        other.execute("UPDATE Shippers SET CompanyName = 'in begin' WHERE ShipperID = 3")
        other.execute("COMMIT")
        other.execute("SAVEPOINT s")
        other.execute("INSERT INTO Shippers (CompanyName) VALUES ('in savepoint')")
        other.execute("RELEASE s")
        other.execute("INSERT INTO Shippers (CompanyName) VALUES ('after')")
        assert other.rowcount == 1
    finally:
        connection.close()
    kept = names(copy)
    assert kept[2:] == ["in begin", "in savepoint", "after"]
    assert kept[:2] == ["Speedy Express", "United Package"]  # the explained write did nothing


def test_a_query_fetched_to_its_end_on_an_open_cursor_lets_a_transaction_end(copy):
    connection = access.connect(Database=str(copy))
    try:
        reader = connection.cursor()
        reader.execute("SELECT ShipperID FROM Shippers")
        assert len(reader.fetchall()) == 3
        explained = connection.cursor()
        explained.execute("EXPLAIN " + WRITES["UPDATE"])
        explained.fetchall()
        writer = connection.cursor()
        writer.execute("BEGIN")
        writer.execute("UPDATE Shippers SET CompanyName = 'kept' WHERE ShipperID = 1")
        writer.execute("COMMIT")
    finally:
        connection.close()
    assert names(copy)[0] == "kept"


# --- The DB-API transaction and SQL's, against sqlite3 ------------------------------

# Steps: a single letter inserts that row; DUPLICATE is an INSERT that
# fails (its two rows share a key); "commit()", "rollback()" and
# "autocommit=True|False" are the connection's; anything else is SQL.
# Every sequence ends with close().
DUPLICATE = "INSERT INTO Shippers (ShipperID, CompanyName) VALUES (1000, 'D'), (1000, 'D')"
SEQUENCES = [
    "A",
    "A; commit()",
    "A; rollback()",
    "A; COMMIT",
    "A; END",
    "A; ROLLBACK",
    "A; ROLLBACK; commit()",
    "A; COMMIT; B",
    "A; COMMIT; B; commit()",
    "A; COMMIT; B; rollback()",
    "A; END; B; rollback()",
    "A; ROLLBACK; B; rollback()",
    "A; ROLLBACK; B; commit()",
    "A; COMMIT; COMMIT; B; commit()",
    "BEGIN; B; COMMIT",
    "BEGIN; B; END",
    "BEGIN; B; ROLLBACK",
    "BEGIN; B; COMMIT; C",
    "BEGIN; B; COMMIT; C; commit()",
    "BEGIN; BEGIN; B; COMMIT",
    "A; BEGIN; B; COMMIT",
    "A; BEGIN; B; END",
    "A; BEGIN; B; END; C",
    "A; BEGIN; B; ROLLBACK; C; commit()",
    "A; rollback(); B; COMMIT",
    "BEGIN; B; commit()",
    "BEGIN; B; rollback()",
    "BEGIN; B; rollback(); C; commit()",
    "BEGIN; B; COMMIT; ROLLBACK; C; commit()",
    "A; SAVEPOINT s; B; RELEASE s",
    "A; SAVEPOINT s; B; RELEASE s; commit()",
    "A; SAVEPOINT s; B; RELEASE s; ROLLBACK",
    "A; SAVEPOINT s; B; ROLLBACK TO s; C; commit()",
    "A; SAVEPOINT s; B; ROLLBACK; commit()",
    "A; SAVEPOINT s; B; ROLLBACK TO s; RELEASE s; COMMIT",
    "A; SAVEPOINT s; B; RELEASE s; rollback()",
    "A; SAVEPOINT s + B + RELEASE s; rollback()",
    "A; SAVEPOINT s; B; commit()",
    "A; SAVEPOINT s; B; rollback(); C; commit()",
    "SAVEPOINT s; B; RELEASE s",
    "SAVEPOINT s; B; RELEASE s; commit()",
    "SAVEPOINT s; B; RELEASE s; rollback()",
    "SAVEPOINT s; B; RELEASE s; C; rollback()",
    "A; COMMIT; SAVEPOINT s; B; RELEASE s",
    "A; COMMIT; SAVEPOINT s; B; RELEASE s; commit()",
    "A; COMMIT; SAVEPOINT s; B; RELEASE s; rollback()",
    "A; COMMIT; SAVEPOINT s; B; ROLLBACK TO s; RELEASE s; C; rollback()",
    "A; COMMIT; SAVEPOINT s; B; ROLLBACK TO s; C; RELEASE s; rollback()",
    "A; rollback(); SAVEPOINT s; B; RELEASE s; rollback()",
    "A; COMMIT; SAVEPOINT s + B + RELEASE s",
    "A; COMMIT; DUPLICATE; SAVEPOINT s; B; RELEASE s; rollback()",
    "A; COMMIT; DUPLICATE; SAVEPOINT s; B; RELEASE s; C; COMMIT",
    "DUPLICATE; BEGIN; B; COMMIT; C",
    "A; COMMIT; SELECT 1 + DUPLICATE; SAVEPOINT s; B; RELEASE s; rollback()",
    "A; COMMIT; SAVEPOINT s + B + RELEASE s; rollback()",
    "A; COMMIT; SELECT 1 + SAVEPOINT s + B + RELEASE s; rollback()",
    "SELECT 1 + SAVEPOINT s + B + ROLLBACK TO s + C + RELEASE s; rollback()",
    "A; COMMIT + SAVEPOINT s + B + RELEASE s; rollback()",
    "SAVEPOINT s; B; ROLLBACK TO s; RELEASE s; C",
    "SAVEPOINT s; B; COMMIT; C",
    "SAVEPOINT s; B; ROLLBACK; C; commit()",
    "BEGIN; SAVEPOINT s; B; RELEASE s; COMMIT",
    "BEGIN; SAVEPOINT s; B; ROLLBACK TO s; C; COMMIT",
    "BEGIN; A; SAVEPOINT s; B; RELEASE s; ROLLBACK; C; commit()",
    "BEGIN; B; autocommit=True",
    "BEGIN; B; autocommit=False",
    "BEGIN; B; autocommit=False; commit()",
    "BEGIN; B; autocommit=False; rollback()",
    "BEGIN; B; autocommit=False; rollback(); C; commit()",
    "BEGIN; B; autocommit=False; C; commit()",
    "BEGIN; B; autocommit=False; C; COMMIT",
    "BEGIN; B; autocommit=False; COMMIT; C",
    "BEGIN; B; autocommit=False; COMMIT; C; rollback()",
    "BEGIN; B; autocommit=False; ROLLBACK; C; commit()",
    "autocommit=False; A; COMMIT; B",
    "autocommit=False; A; COMMIT; B; rollback()",
    "autocommit=False; A; END; B; rollback()",
    "autocommit=False; A; ROLLBACK; B; rollback()",
    "autocommit=False; A; COMMIT; B; commit(); C",
    "autocommit=False; A; COMMIT; BEGIN; B; commit(); C",
    "autocommit=False; A; ROLLBACK; BEGIN; B; rollback(); C; COMMIT",
    "A; autocommit=True; B",
    "A; autocommit=False; B; commit()",
    "A; autocommit=True; BEGIN; B; COMMIT",
    "SAVEPOINT s; B; autocommit=True; C",
    "SAVEPOINT s; B; autocommit=False; RELEASE s; C; rollback()",
    "SAVEPOINT s; autocommit=False; ROLLBACK TO s; RELEASE s; C; rollback()",
    "commit(); rollback(); A; commit()",
    "A; commit(); commit(); rollback(); B; rollback()",
    # A statement that changes no row opens nothing: the SAVEPOINT after it
    # opens the transaction, and its RELEASE commits it.
    "PRAGMA query_only = 0; SAVEPOINT s; B; RELEASE s",
    "ANALYZE; SAVEPOINT s; B; RELEASE s",
    "REINDEX; SAVEPOINT s; B; RELEASE s",
    "PRAGMA optimize; SAVEPOINT s; B; RELEASE s",
    "PRAGMA shrink_memory; SAVEPOINT s; B; RELEASE s",
    "SELECT 1; SAVEPOINT s; B; RELEASE s",
    "PRAGMA query_only = 0 + SAVEPOINT s + B + RELEASE s",
    "PRAGMA query_only = 0; BEGIN; B; COMMIT",
    "ANALYZE; B; SAVEPOINT s; C; RELEASE s",
    "ANALYZE + B; SAVEPOINT s; C; RELEASE s",
    "A; COMMIT; REINDEX; SAVEPOINT s; B; RELEASE s; rollback()",
]

def run_step(connection, cursor, step, insert, whole=True):
    if " + " in step:
        pieces = [insert.replace("?", f"'{p}'") if p in ROWS else DUPLICATE if p == "DUPLICATE" else p
                  for p in step.split(" + ")]
        if whole:
            cursor.execute("; ".join(pieces))
        else:
            for piece in pieces:
                cursor.execute(piece)
    elif step in ROWS:
        cursor.execute(insert, (step,))
    elif step == "DUPLICATE":
        cursor.execute(DUPLICATE)
    elif step == "commit()":
        connection.commit()
    elif step == "rollback()":
        connection.rollback()
    elif step.startswith("autocommit="):
        connection.autocommit = step == "autocommit=True"
    else:
        cursor.execute(step)


class LegacyModel:
    """sqlite3 in its legacy transaction control, driven as the module's
    autocommit setting says (see the module's docstring)."""

    def __init__(self, path, autocommit):
        self.connection = sqlite3.connect(path, isolation_level=None if autocommit else "DEFERRED")
        self.on = autocommit

    def cursor(self):
        return self.connection.cursor()

    def commit(self):
        if not self.on:
            self.connection.commit()

    def rollback(self):
        if not self.on:
            self.connection.rollback()

    @property
    def autocommit(self):
        return self.on

    @autocommit.setter
    def autocommit(self, value):
        self.on = value
        self.connection.isolation_level = None if value else "DEFERRED"

    def close(self):
        self.connection.close()


def run_sequence(connection, steps, insert, whole=True):
    """The steps in order, then close(); the steps that raised."""
    cursor = connection.cursor()
    failed = set()
    for i, step in enumerate(steps):
        try:
            run_step(connection, cursor, step, insert, whole)
        except (access.Error, sqlite3.Error):
            failed.add(i)
    connection.close()
    return failed


def model(tmp_path, autocommit, steps):
    """Rows sqlite3 keeps in its legacy transaction control, and the steps
    that raised there."""
    path = tmp_path / "model.db"
    path.unlink(missing_ok=True)
    setup = sqlite3.connect(path)
    setup.execute("CREATE TABLE Shippers (ShipperID INTEGER PRIMARY KEY, CompanyName TEXT)")
    setup.commit()
    setup.close()
    failed = run_sequence(LegacyModel(path, autocommit), steps, "INSERT INTO Shippers (CompanyName) VALUES (?)",
                          whole=False)
    reader = sqlite3.connect(path)
    kept = {r[0] for r in reader.execute("SELECT CompanyName FROM Shippers")}
    reader.close()
    return kept, failed


def assert_rows_kept_as_sqlite3_keeps_them(tmp_path, copy, autocommit, steps):
    expected, refused = model(tmp_path, autocommit, steps)
    failed = run_sequence(access.connect(Database=str(copy), autocommit=autocommit), steps,
                          "INSERT INTO Shippers (CompanyName) VALUES (?)")
    kept = set(names(copy)) & set(ROWS)
    assert kept == expected, f"kept {sorted(kept)}, sqlite3 keeps {sorted(expected)}"
    # The connection's own calls fail only where sqlite3 fails them too
    # (commit() and rollback() with nothing open return quietly).
    for i, step in enumerate(steps):
        if step[0].islower() and i not in refused:
            assert i not in failed, f"{step} (step {i + 1}) raised"


@pytest.mark.parametrize("sequence", SEQUENCES)
@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "autocommit off"])
def test_rows_kept_as_sqlite3_keeps_them(tmp_path, copy, autocommit, sequence):
    assert_rows_kept_as_sqlite3_keeps_them(tmp_path, copy, autocommit, sequence.split("; "))
    assert_checks_clean(copy)


STEPS = ["A", "B", "C", "DUPLICATE", "BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT s", "RELEASE s", "ROLLBACK TO s",
         "SAVEPOINT t", "RELEASE t", "commit()", "rollback()", "autocommit=True", "autocommit=False",
         "PRAGMA query_only = 0", "ANALYZE", "REINDEX", "PRAGMA optimize", "PRAGMA shrink_memory", "SELECT 1"]


def seeds():
    given = os.environ.get("ACCESS_RANDOM_SEED")
    return [int(given)] if given else [random.randrange(1 << 32)]


@pytest.mark.parametrize("seed", seeds())
def test_random_sequences_keep_the_rows_sqlite3_keeps(tmp_path, seed):
    """Seeded random sequences of the same steps (ACCESS_RANDOM_SEED=<n>
    reruns one seed)."""
    print(f"seed {seed}")
    rng = random.Random(seed)
    for _ in range(40):
        autocommit = rng.random() < 0.5
        steps = [rng.choice(STEPS) for _ in range(rng.randint(2, 8))]
        copy = tmp_path / "northwind.mdb"
        shutil.copyfile(NORTHWIND, copy)
        try:
            assert_rows_kept_as_sqlite3_keeps_them(tmp_path, copy, autocommit, steps)
        except AssertionError as e:
            raise AssertionError(f"autocommit={autocommit}: {'; '.join(steps)}: {e}") from None


# WITH before an INSERT, UPDATE or DELETE: sqlite3 reads only the first word
# (and opens nothing for it); the module opens the transaction as for the
# statement alone.
WITH_WRITES = [
    "WITH n(v) AS (SELECT 'W') INSERT INTO Shippers (CompanyName) SELECT v FROM n",
    "WITH n(v) AS (SELECT 'W') UPDATE Shippers SET CompanyName = (SELECT v FROM n) WHERE ShipperID = 1",
    "WITH n(v) AS (SELECT 10248) DELETE FROM [Order Details] WHERE OrderID IN (SELECT v FROM n)",
    "SELECT 1; WITH n(v) AS (SELECT 'W') INSERT INTO Shippers (CompanyName) SELECT v FROM n",
]


@pytest.mark.parametrize("write", WITH_WRITES)
def test_a_write_behind_with_opens_the_transaction(copy, write):
    """With autocommit off the write waits for commit(): a SAVEPOINT and
    its RELEASE after it nest in its transaction, and rollback() drops both."""
    before = copy.read_bytes()
    connection = access.connect(Database=str(copy), autocommit=False)
    cursor = connection.cursor()
    cursor.execute(write)
    assert cursor.rowcount > 0
    for step in ("SAVEPOINT s", "INSERT INTO Shippers (CompanyName) VALUES ('S')", "RELEASE s"):
        cursor.execute(step)
    connection.rollback()
    connection.close()
    assert copy.read_bytes() == before


# --- A commit refused before a byte is written keeps its transaction ----------------

# How a transaction is opened and how it is ended: SQL's with autocommit on,
# the connection's with it off.
ENDS = {
    "BEGIN, COMMIT": (True, "BEGIN", "COMMIT"),
    "BEGIN, END": (True, "BEGIN", "END"),
    "SAVEPOINT, RELEASE": (True, "SAVEPOINT s", "RELEASE s"),
    "BEGIN, autocommit=True": (True, "BEGIN", "autocommit=True"),
    "off, commit()": (False, None, "commit()"),
    "off, COMMIT": (False, None, "COMMIT"),
    "off, END": (False, None, "END"),
    "off, autocommit=True": (False, None, "autocommit=True"),
    "off, BEGIN, COMMIT": (False, "BEGIN", "COMMIT"),
}


@pytest.mark.parametrize("end", list(ENDS))
def test_a_refused_commit_keeps_the_transaction_for_a_retry(copy, end):
    """A folder at the rollback file's name refuses the commit before a
    byte is written: the rows stay seen and pending, autocommit stays as it
    was, the statements after it stay in the transaction, and once the name
    is free the same end commits them all."""
    autocommit, opener, ender = ENDS[end]
    connection = access.connect(Database=str(copy), autocommit=autocommit)
    cursor = connection.cursor()
    if opener:
        cursor.execute(opener)
    cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('A')")
    rollback = f"{copy}-rollback"
    os.mkdir(rollback)
    try:
        with pytest.raises(access.OperationalError, match="the commit is refused and neither file was changed"):
            run_step(connection, cursor, ender, None)
        assert connection.autocommit == autocommit
        cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('B')")
        assert [r[0] for r in cursor.execute("SELECT CompanyName FROM Shippers").fetchall()][3:] == ["A", "B"]
    finally:
        os.rmdir(rollback)
    run_step(connection, cursor, ender, None)
    connection.close()
    assert names(copy)[3:] == ["A", "B"]
    assert_checks_clean(copy)


# A second process takes and frees the rollback file's name, removing the
# connection's own rollback file too, until told to stop (it leaves the name
# free).
RACER = """
import os, sys
name, stop = sys.argv[1], sys.argv[2]
while not os.path.exists(stop):
    try:
        os.remove(name)
    except OSError:
        pass
    try:
        os.mkdir(name)
        os.rmdir(name)
    except OSError:
        pass
"""

REFUSED = "the commit is refused and neither file was changed"


def test_a_commit_raced_for_the_rollback_files_name_is_refused_whole_or_kept(copy, tmp_path):
    """Each COMMIT either returns, or is refused with its transaction kept
    (the row still seen, the same COMMIT retried until it returns), or says
    its transaction is lost and the connection refuses writes; no row
    reported committed is missing from the file."""
    import subprocess
    import sys
    import time
    connection = access.connect(Database=str(copy), DisablePooling=True)
    cursor = connection.cursor()
    cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('first')")
    committed = ["first"]
    stop = tmp_path / "stop"
    racer = subprocess.Popen([sys.executable, "-c", RACER, f"{copy}-rollback", str(stop)])
    refusals = lost = 0
    started = time.monotonic()
    try:
        # A refusal comes about once in a hundred commits; bound the run by
        # time, not by a count of commits, so a fast machine meets enough.
        for i in range(1_000_000):
            if refusals >= 40 or lost or time.monotonic() - started > 120:
                break
            name = f"r{i}"
            cursor.execute("BEGIN")
            cursor.execute("INSERT INTO Shippers (CompanyName) VALUES (?)", (name,))
            for attempt in range(100_000):
                try:
                    cursor.execute("COMMIT")
                    committed.append(name)
                    break
                except access.OperationalError as e:
                    if REFUSED not in str(e):
                        assert "the transaction is lost and the connection accepts no further writes" in str(e)
                        lost += 1
                        break
                    refusals += attempt == 0
                    cursor.execute("SELECT count(*) FROM Shippers WHERE CompanyName = ?", (name,))
                    assert cursor.fetchone() == (1,), f"{name}: refused, and its row is gone: {e}"
                    if attempt == 50:
                        # Retried while the name is free, it commits.
                        stop.touch()
                        racer.wait(timeout=60)
            else:
                pytest.fail(f"{name}: refused {attempt + 1} times")
            if stop.exists():
                stop.unlink()
                racer = subprocess.Popen([sys.executable, "-c", RACER, f"{copy}-rollback", str(stop)])
    finally:
        stop.touch()
        racer.wait(timeout=60)
    if not lost:
        # The connection writes on.
        cursor.execute("INSERT INTO Shippers (CompanyName) VALUES ('last')")
        committed.append("last")
    connection.close()
    print(f"{len(committed)} commits, {refusals} refused, {lost} lost")
    assert refusals >= 30, f"{refusals} refusals"
    assert set(committed) <= set(names(copy))
    if HAVE_MDBTOOLS:
        columns, rows = mdb_rows(copy, "Shippers")
        assert set(committed) <= {r[columns.index("CompanyName")][0] for r in rows}
    assert_checks_clean(copy)
