"""SQL transactions and savepoints against a twin database.

Seeded random sequences of BEGIN, SAVEPOINT, RELEASE, ROLLBACK TO, COMMIT,
ROLLBACK, commit(), rollback(), statements that change no row (PRAGMA,
ANALYZE, REINDEX, SELECT), writes that succeed, writes that fail
part-way (a duplicate key) and executemany with and without a failing row
run on a copy of a Jet 3, a Jet 4 and an ACE file, once with autocommit on
and once with it off. The same statements run on a twin table in the
standard library's sqlite3, which is the model: with autocommit on sqlite3
with isolation_level=None, with it off sqlite3's legacy transaction control
(isolation_level="DEFERRED": an INSERT, UPDATE or DELETE with nothing open
begins a transaction, and BEGIN or a SAVEPOINT with nothing open opens one
that COMMIT or the savepoint's RELEASE commits). After every step both must
have failed or succeeded alike and hold the same rows. executemany is one
batch: the twin runs its rows inside a savepoint of its transaction (or a
transaction of their own), undone whole when a row fails; with autocommit
off and nothing open it begins a transaction first, as sqlite3's INSERT
does, which stays open when the batch fails. After every sequence the file
is closed, jet-check passes it and mdb-export reads the twin's rows from it.

The seed is printed; ACCESS_RANDOM_SEED=<n> reruns one seed.
"""
import os
import random
import shutil
import sqlite3
import subprocess

import pytest

import access
from crosscheck import DATA, HAVE_MDBTOOLS, JET_DUMP, mdb_rows

JET_CHECK = JET_DUMP.parent / "jet-check"
SEQUENCES = 12
STEPS = 20
POOL = range(10000, 10016)  # the keys the test writes, deletes and moves
# Statements that change no row, which open no transaction.
QUIET = ["PRAGMA query_only = 0", "ANALYZE", "REINDEX", "PRAGMA optimize", "PRAGMA shrink_memory", "SELECT 1"]

# A file of each format with a table keyed by a Long Integer and a text
# column; rows of other keys are only renamed (other tables refer to some).
KEYED = [
    pytest.param("jet3-northwind.mdb", "Shippers", "ShipperID", "CompanyName", id="jet3"),
    pytest.param("jet4-index.mdb", "Table2", "id", "data", id="jet4"),
    pytest.param("ace14-table1.accdb", "Table1", "ID", "Data", id="ace"),
]


def seeds():
    given = os.environ.get("ACCESS_RANDOM_SEED")
    return [int(given)] if given else [random.randrange(1 << 32)]


class Pair:
    """The Access connection and its twin, running the same statements."""

    def __init__(self, path, table, key, text, autocommit):
        self.path, self.table, self.key, self.text = path, table, key, text
        self.autocommit = autocommit
        self.twin = sqlite3.connect(":memory:", isolation_level=None)
        self.twin.execute(f'CREATE TABLE "{table}" ("{key}" INTEGER PRIMARY KEY, "{text}" TEXT)')
        self.connection = access.connect(Database=str(path), autocommit=autocommit)
        self.cursor = self.connection.cursor()
        self.twin.executemany(f'INSERT INTO "{table}" VALUES (?, ?)', self.rows())
        self.connection.close()
        if not autocommit:
            self.twin.isolation_level = "DEFERRED"
        self.open()
        self.savepoints = []  # open SQL savepoints, outermost first
        self.log = []
        self.values = 0

    def open(self):
        self.connection = access.connect(Database=str(self.path), autocommit=self.autocommit)
        self.cursor = self.connection.cursor()

    def rows(self):
        self.cursor.execute(f'SELECT "{self.key}", "{self.text}" FROM "{self.table}" ORDER BY "{self.key}"')
        return [tuple(r) for r in self.cursor.fetchall()]

    def twin_rows(self):
        return self.twin.execute(
            f'SELECT "{self.key}", "{self.text}" FROM "{self.table}" ORDER BY "{self.key}"').fetchall()

    def check(self):
        assert self.rows() == self.twin_rows(), self.log[-12:]

    def value(self):
        self.values += 1
        return f"v{self.values}"

    def run(self, sql, params=()):
        """Runs a statement on both; both fail or neither does."""
        self.log.append((sql, params))
        failed = []
        for run in (lambda: self.cursor.execute(sql, params), lambda: self.twin.execute(sql, params)):
            try:
                run()
                failed.append(False)
            except (access.Error, sqlite3.Error) as e:
                failed.append(e)
        assert bool(failed[0]) == bool(failed[1]), (failed, self.log[-12:])
        return bool(failed[0])

    def many(self, sql, rows):
        """executemany: one batch, undone whole when a row fails."""
        self.log.append(("executemany " + sql, rows))
        try:
            self.cursor.executemany(sql, rows)
            ours = False
        except access.Error:
            ours = True
        if not self.autocommit and not self.twin.in_transaction:
            self.twin.execute("BEGIN")
        own = not self.twin.in_transaction
        self.twin.execute("BEGIN" if own else "SAVEPOINT batch")
        try:
            for row in rows:
                self.twin.execute(sql, row)
            self.twin.execute("COMMIT" if own else "RELEASE batch")
            theirs = False
        except sqlite3.Error:
            if own:
                self.twin.execute("ROLLBACK")
            else:
                self.twin.execute("ROLLBACK TO batch")
                self.twin.execute("RELEASE batch")
            theirs = True
        assert ours == theirs, self.log[-12:]

    # --- the steps ---

    def write(self, rng):
        t, k, v = self.table, self.key, self.text
        existing = [r[0] for r in self.twin_rows()]
        pool = lambda: rng.choice(POOL)
        kind = rng.randrange(7)
        if kind == 0:
            self.run(f'INSERT INTO "{t}" ("{k}", "{v}") VALUES (?, ?)', (pool(), self.value()))
        elif kind == 1:
            # Several rows in one statement: a duplicate among them (the
            # last row's key often is one) undoes all of them.
            self.run(f'INSERT INTO "{t}" ("{k}", "{v}") VALUES (?, ?), (?, ?), (?, ?)',
                     (pool(), self.value(), pool(), self.value(), rng.choice(existing or [pool()]), self.value()))
        elif kind == 2:
            self.run(f'UPDATE "{t}" SET "{v}" = ? WHERE "{k}" = ? OR "{k}" BETWEEN ? AND ?',
                     (self.value(), rng.choice(existing), pool(), pool()))
        elif kind == 3:
            # Moves rows of the pool to one key: fails when two move or the
            # key is taken, after the first row may have moved.
            self.run(f'UPDATE "{t}" SET "{k}" = ?, "{v}" = ? WHERE "{k}" IN (?, ?)',
                     (pool(), self.value(), pool(), pool()))
        elif kind == 4:
            low = pool()
            self.run(f'DELETE FROM "{t}" WHERE "{k}" BETWEEN ? AND ?', (low, low + rng.randrange(4)))
        else:
            rows = [(pool(), self.value()) for _ in range(rng.randint(2, 5))]
            if kind == 6 and existing:
                rows.insert(rng.randrange(len(rows) + 1), (rng.choice(existing), self.value()))
            self.many(f'INSERT INTO "{t}" ("{k}", "{v}") VALUES (?, ?)', rows)

    def quiet(self, rng):
        """A statement that changes no row: it opens no transaction."""
        assert not self.run(rng.choice(QUIET))

    def control(self, rng):
        sp = self.savepoints
        choices = ["SAVEPOINT", "QUIET"]
        if sp:
            choices += ["RELEASE", "ROLLBACK TO", "ROLLBACK TO"]
        choices.append("COMMIT" if self.twin.in_transaction else "BEGIN")
        if self.twin.in_transaction:
            choices.append("ROLLBACK")
        if not self.autocommit:
            choices += ["commit()", "rollback()"]
        verb = rng.choice(choices)
        if verb == "QUIET":
            self.quiet(rng)
        elif verb == "SAVEPOINT":
            name = f"s{len(sp)}_{rng.randrange(100)}"
            assert not self.run(f"SAVEPOINT {name}")
            sp.append(name)
        elif verb in ("RELEASE", "ROLLBACK TO"):
            at = rng.randrange(len(sp))
            assert not self.run(f"{verb} {sp[at]}")
            del sp[at + (verb == "ROLLBACK TO"):]
        elif verb in ("BEGIN", "COMMIT", "ROLLBACK"):
            assert not self.run(verb)
            if verb != "BEGIN":
                sp.clear()
        else:
            self.log.append((verb, ()))
            getattr(self.connection, verb[:-2])()
            getattr(self.twin, verb[:-2])()
        if not self.twin.in_transaction:
            sp.clear()  # the release of an outermost SAVEPOINT committed, or commit() or rollback() ended them

    def finish(self, rng):
        """Ends what is open, closes the file and checks it."""
        if self.savepoints:
            verb = rng.choice(["RELEASE", "ROLLBACK TO"])
            assert not self.run(f"{verb} {self.savepoints[0]}")
            if verb == "ROLLBACK TO":
                assert not self.run(f"RELEASE {self.savepoints[0]}")
            self.savepoints.clear()
        end = rng.choice(["commit", "rollback"])
        if self.autocommit:
            if self.twin.in_transaction:
                assert not self.run(end.upper())
        else:
            self.log.append((end + "()", ()))
            getattr(self.connection, end)()
            getattr(self.twin, end)()
        assert not self.twin.in_transaction
        self.check()
        self.connection.close()
        if JET_CHECK.exists():
            r = subprocess.run([str(JET_CHECK), str(self.path)], capture_output=True, timeout=120)
            assert r.returncode == 0, r.stdout.decode(errors="replace")[-3000:]
        if HAVE_MDBTOOLS:
            names, rows = mdb_rows(self.path, self.table)
            k, v = names.index(self.key), names.index(self.text)
            assert sorted((int(r[k][0]), r[v][0]) for r in rows) == self.twin_rows()
        self.open()


@pytest.mark.parametrize("autocommit", [True, False], ids=["sql-begin", "connection"])
@pytest.mark.parametrize("seed", seeds())
@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_sql_transactions_and_savepoints_match_a_twin(tmp_path, name, table, key, text, seed, autocommit):
    print(f"ACCESS_RANDOM_SEED={seed} ({name})")
    rng = random.Random(f"{seed}:{name}:{autocommit}")
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    pair = Pair(path, table, key, text, autocommit)
    try:
        for _ in range(SEQUENCES):
            if not autocommit:
                # The connection's transaction starts with a write, or
                # with what a statement that changes no row leaves open
                # (nothing: a SAVEPOINT or BEGIN after it opens one).
                if rng.random() < 0.5:
                    pair.quiet(rng)
                    pair.control(rng)
                else:
                    pair.write(rng)
                pair.check()
            for _ in range(STEPS):
                if rng.random() < 0.4:
                    pair.control(rng)
                else:
                    pair.write(rng)
                pair.check()
            pair.finish(rng)
    except BaseException:
        print("\n".join(f"{sql} {params}" for sql, params in pair.log[-25:]))
        raise
    pair.connection.close()


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_rollback_to_undoes_only_what_followed_its_savepoint(tmp_path, name, table, key, text):
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    insert = f'INSERT INTO "{table}" ("{key}", "{text}") VALUES (?, ?)'
    cursor.execute("BEGIN")
    cursor.execute(insert, (10001, "kept"))
    cursor.execute("SAVEPOINT a")
    cursor.execute(insert, (10002, "undone"))
    cursor.execute("ROLLBACK TO a")
    cursor.execute("RELEASE a")
    cursor.execute("COMMIT")
    connection.close()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f'SELECT "{key}", "{text}" FROM "{table}" WHERE "{key}" > 10000')
    assert [tuple(r) for r in cursor.fetchall()] == [(10001, "kept")]
    connection.close()


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_executemany_inside_sql_begin_after_a_write(tmp_path, name, table, key, text):
    """One batch, undone whole when a row fails; the transaction's earlier
    write stays pending and reaches the file at COMMIT."""
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    insert = f'INSERT INTO "{table}" ("{key}", "{text}") VALUES (?, ?)'
    select = f'SELECT "{key}" FROM "{table}" WHERE "{key}" > 10000 ORDER BY 1'
    cursor.execute("BEGIN")
    cursor.execute(insert, (10001, "first"))
    with pytest.raises(access.Error):
        cursor.executemany(insert, [(10002, "a"), (10003, "b"), (10001, "duplicate"), (10004, "c")])
    assert [r[0] for r in cursor.execute(select).fetchall()] == [10001]
    cursor.executemany(insert, [(10005, "d"), (10006, "e")])
    cursor.execute("COMMIT")
    connection.close()
    connection = access.connect(Database=str(path))
    assert [r[0] for r in connection.cursor().execute(select).fetchall()] == [10001, 10005, 10006]
    connection.close()


# Where the file is committed: the statements run in order, and after each
# the file holds its old bytes (False) or has changed (True).
COMMIT_POINTS = [
    pytest.param(True, [("INSERT", True)], id="autocommit-statement"),
    pytest.param(True, [("BEGIN", False), ("INSERT", False), ("INSERT", False), ("COMMIT", True)],
                 id="sql-begin-commit"),
    pytest.param(True, [("SAVEPOINT a", False), ("INSERT", False), ("RELEASE a", True)], id="outer-savepoint"),
    pytest.param(True, [("BEGIN", False), ("SAVEPOINT a", False), ("INSERT", False), ("RELEASE a", False),
                        ("ROLLBACK", False)], id="sql-begin-rollback"),
    pytest.param(False, [("INSERT", False), ("SAVEPOINT a", False), ("INSERT", False), ("RELEASE a", False),
                         ("commit()", True)], id="connection-transaction"),
]


@pytest.mark.parametrize("autocommit, steps", COMMIT_POINTS)
def test_the_file_is_committed_where_the_statement_life_cycle_says(tmp_path, autocommit, steps):
    path = tmp_path / "ace14-table1.accdb"
    shutil.copyfile(DATA / "ace14-table1.accdb", path)
    before = path.read_bytes()
    connection = access.connect(Database=str(path), autocommit=autocommit)
    cursor = connection.cursor()
    key = 10000
    for step, changed in steps:
        if step == "INSERT":
            key += 1
            cursor.execute('INSERT INTO "Table1" ("ID", "Data") VALUES (?, ?)', (key, "x"))
        elif step == "commit()":
            connection.commit()
        else:
            cursor.execute(step)
        assert (path.read_bytes() != before) == changed, step
    connection.close()


def test_a_table_joining_late_does_not_move_an_older_savepoint(tmp_path):
    """A table first written while savepoints are open joins SQLite's
    transaction with the innermost of them named: ROLLBACK TO an outer one
    still undoes what another table wrote after it."""
    path = tmp_path / "jet3-northwind.mdb"
    shutil.copyfile(DATA / "jet3-northwind.mdb", path)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    for sql in ["BEGIN", "SAVEPOINT a", "SAVEPOINT b",
                "INSERT INTO Shippers (ShipperID, CompanyName) VALUES (10001, 'undone')", "RELEASE b",
                "INSERT INTO Categories (CategoryName) VALUES ('undone')", "ROLLBACK TO a",
                "INSERT INTO Shippers (ShipperID, CompanyName) VALUES (10002, 'kept')", "COMMIT"]:
        cursor.execute(sql)
    connection.close()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    assert cursor.execute("SELECT ShipperID FROM Shippers WHERE ShipperID > 10000").fetchall() == [(10002,)]
    assert cursor.execute("SELECT count(*) FROM Categories WHERE CategoryName = 'undone'").fetchone() == (0,)
    connection.close()


@pytest.mark.parametrize("end", ["commit", "rollback"])
def test_commit_or_rollback_ends_an_sql_savepoint_with_the_connection_transaction(tmp_path, end):
    """commit() or rollback() of the connection's transaction with an SQL
    savepoint open ends the savepoint with it (as sqlite3 does with
    autocommit=False and with its default isolation level): ROLLBACK TO it
    afterwards is refused, and undoes neither what came before nor what
    the next transaction wrote."""
    path = tmp_path / "ace14-table1.accdb"
    shutil.copyfile(DATA / "ace14-table1.accdb", path)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    insert = 'INSERT INTO "Table1" ("ID", "Data") VALUES (?, ?)'
    cursor.execute("SAVEPOINT a")
    cursor.execute(insert, (10001, "first"))
    getattr(connection, end)()
    cursor.execute(insert, (10002, "next"))
    with pytest.raises(access.OperationalError, match="no such savepoint: a"):
        cursor.execute("ROLLBACK TO a")
    with pytest.raises(access.OperationalError, match="no such savepoint: a"):
        cursor.execute("RELEASE a")
    connection.commit()
    connection.close()
    connection = access.connect(Database=str(path))
    rows = connection.cursor().execute('SELECT "ID" FROM "Table1" WHERE "ID" > 10000').fetchall()
    assert [r[0] for r in rows] == ([10001, 10002] if end == "commit" else [10002])
    connection.close()
