#!/usr/bin/env python3
"""Plan and write shapes through the module against Python's sqlite3.

    python3 bench/shape_bench.py [ROWS] [--only NAME...]   (default: 1000000 rows)

Builds Table1 of ROWS rows through the module (a copy of
../shared/data/ace14-table1.accdb: ID Long Integer primary key, Data Short
Text; executemany in one transaction) and an sqlite3 file holding the same
rows (default journal, synchronous=FULL), then times on both, in this
process, CPU time, best of three:

    desc      SELECT ID, Data ... ORDER BY ID DESC LIMIT 10 (x100)
    join      10,000 rows of a key range joined with the next key
              (JOIN Table1 b ON b.ID = a.ID + 1): 10,000 probes of the key
    delete    DELETE ... WHERE ID >= ? AND ID < ? (10% of the rows), one
              commit, on a fresh copy of both files for every run
    update    UPDATE ... SET Data = ? WHERE ID >= ? AND ID < ? (10%), the
              same way
    randinsert  300,000 rows with keys in random order into a copy of
              ../shared/data/ace14-bigindex.accdb (Table1: col1 Short Text
              indexed, col2 Short Text) and into an sqlite3 file with the
              same table and an index on col1: executemany in one
              transaction (three calls of 100,000 rows), one commit, on
              fresh copies for every run; the rates of the first and the
              last 100,000 rows are reported too (target: the last at no
              less than 75% of the first)

Answers are compared: sequences where the ORDER BY orders fully, sets of
rows otherwise, and for the writes every row of both tables afterwards.
After the writes tools/jet-check (when built) checks the module's file.
Ratios are module CPU time / sqlite3 CPU time. Benchmarks are not tests:
nothing here fails a build.
"""
import pathlib
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "build"))
import access  # noqa: E402

DATA = ROOT.parent / "shared" / "data"
FIRST = 1000


def best_of(runs, body, setup=None):
    """The least CPU time of `runs` calls of body(state) (state from setup(), untimed), and the last answer."""
    best = None
    result = None
    for _ in range(runs):
        state = setup() if setup else None
        start = time.process_time()
        result = body(state)
        seconds = time.process_time() - start
        best = seconds if best is None else min(best, seconds)
    return best, result


def report(label, target, ours, theirs, correct):
    ratio = ours / theirs if theirs > 0 else float("inf")
    mark = "ok" if ratio <= target else "OVER"
    wrong = "" if correct else "  ANSWERS DIFFER"
    print(f"  {label:<44} module {ours * 1e3:9.2f} ms  sqlite3 {theirs * 1e3:9.2f} ms  "
          f"{ratio:8.2f}x (target <= {target}x) {mark}{wrong}", flush=True)


def lite_connect(path):
    lite = sqlite3.connect(str(path))
    lite.execute("PRAGMA synchronous=FULL")
    return lite


def build(folder, rows):
    path = folder / "table1.accdb"
    shutil.copyfile(DATA / "ace14-table1.accdb", path)
    path.chmod(0o644)
    data = [(FIRST + i, f"row {i:07d} of the shape benchmark") for i in range(rows)]
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    data = all_rows_list(cursor) + data  # the rows the file comes with, too
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data[-rows:])
    connection.commit()
    connection.close()
    lite_path = folder / "table1.sqlite"
    lite = lite_connect(lite_path)
    lite.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
    lite.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data)
    lite.commit()
    lite.close()
    return path, lite_path


def all_rows_list(cursor):
    cursor.execute("SELECT ID, Data FROM Table1")
    return [tuple(row) for row in cursor.fetchall()]


def all_rows(cursor):
    return set(all_rows_list(cursor))


def reads(path, lite_path, rows, only):
    connection = access.connect(Database=str(path), ReadOnly=True)
    cursor = connection.cursor()
    lite = lite_connect(lite_path)
    lite_cursor = lite.cursor()

    if not only or "desc" in only:
        sql = "SELECT ID, Data FROM Table1 ORDER BY ID DESC LIMIT 10"

        def desc(c):
            out = []
            for _ in range(100):
                c.execute(sql)
                out.append(c.fetchall())
            return out

        ours, a = best_of(3, lambda _: desc(cursor))
        theirs, b = best_of(3, lambda _: desc(lite_cursor))
        report("ORDER BY ID DESC LIMIT 10 (x100)", 3, ours, theirs, a == b)

    if not only or "join" in only:
        start = FIRST + rows // 3
        sql = ("SELECT a.ID, b.ID, b.Data FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 1 "
               "WHERE a.ID >= ? AND a.ID < ?")
        probe = lambda c: set(c.execute(sql, (start, start + 10_000)).fetchall())  # noqa: E731
        ours, a = best_of(3, lambda _: probe(cursor))
        theirs, b = best_of(3, lambda _: probe(lite_cursor))
        report("join probing the key (10,000 probes)", 3, ours, theirs, a == b and len(a) == 10_000)
    connection.close()
    lite.close()


def writes(folder, path, lite_path, rows, only):
    low = FIRST + rows // 2
    high = low + rows // 10
    shapes = [
        ("delete", "DELETE ... WHERE ID >= ? AND ID < ? (10%)", 4,
         "DELETE FROM Table1 WHERE ID >= ? AND ID < ?", (low, high)),
        ("update", "UPDATE ... SET Data = ? WHERE ID range (10%)", 4,
         "UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ?", ("changed by the shape benchmark", low, high)),
    ]
    for name, label, target, sql, params in shapes:
        if only and name not in only:
            continue
        work, lite_work = folder / f"{name}.accdb", folder / f"{name}.sqlite"

        opened = []

        def ours_setup():
            while opened:
                opened.pop().close()
            shutil.copyfile(path, work)
            opened.append(access.connect(Database=str(work), autocommit=False))
            return opened[-1]

        def ours_body(connection):
            connection.cursor().execute(sql, params)
            connection.commit()
            return connection

        def theirs_setup():
            while opened:
                opened.pop().close()
            shutil.copyfile(lite_path, lite_work)
            opened.append(lite_connect(lite_work))
            return opened[-1]

        def theirs_body(lite):
            lite.execute(sql, params)
            lite.commit()
            return lite

        ours, connection = best_of(3, ours_body, ours_setup)
        opened.clear()  # the module's last file stays open for the comparison
        theirs, lite = best_of(3, theirs_body, theirs_setup)
        same = all_rows(connection.cursor()) == all_rows(lite.cursor())
        connection.close()
        lite.close()
        report(label, target, ours, theirs, same)
        check(work, name)


RANDOM_ROWS = 300_000
RANDOM_CHUNK = 100_000


def random_rows():
    """RANDOM_ROWS rows whose col1 keys come in random order (the same every run)."""
    keys = list(range(RANDOM_ROWS))
    random.Random(33).shuffle(keys)
    return [(f"key {k:08d}", f"value of row {k} in random order") for k in keys]


def random_insert(folder, only):
    if only and "randinsert" not in only:
        return
    rows = random_rows()
    chunks = [rows[at:at + RANDOM_CHUNK] for at in range(0, len(rows), RANDOM_CHUNK)]
    work, lite_work = folder / "bigindex.accdb", folder / "bigindex.sqlite"
    sql = "INSERT INTO Table1 (col1, col2) VALUES (?, ?)"
    connection = access.connect(Database=str(DATA / "ace14-bigindex.accdb"), ReadOnly=True)
    existing = all_pairs(connection.cursor())
    connection.close()
    opened = []

    def ours_setup():
        while opened:
            opened.pop().close()
        shutil.copyfile(DATA / "ace14-bigindex.accdb", work)
        work.chmod(0o644)
        opened.append(access.connect(Database=str(work), autocommit=False))
        return opened[-1]

    def theirs_setup():
        while opened:
            opened.pop().close()
        if lite_work.exists():
            lite_work.unlink()
        lite = lite_connect(lite_work)
        lite.execute("CREATE TABLE Table1 (col1 TEXT, col2 TEXT)")
        lite.execute("CREATE INDEX col1 ON Table1 (col1)")
        lite.executemany(sql, existing)
        lite.commit()
        opened.append(lite)
        return lite

    runs = []

    def body(connection):
        """Inserts the chunks in one transaction; keeps each chunk's CPU seconds of the run."""
        cursor = connection.cursor()
        times = []
        for chunk in chunks:
            start = time.process_time()
            cursor.executemany(sql, chunk)
            times.append(time.process_time() - start)
        connection.commit()
        runs.append(times)
        return connection

    def fastest():
        """The chunk times of the run that took least in all."""
        times = min(runs, key=sum)
        runs.clear()
        return times

    ours, connection = best_of(3, body, ours_setup)
    our_times = fastest()
    opened.clear()  # the module's last file stays open for the comparison
    theirs, lite = best_of(3, body, theirs_setup)
    their_times = fastest()
    same = all_pairs(connection.cursor()) == all_pairs(lite.cursor())
    connection.close()
    lite.close()
    report(f"executemany of {RANDOM_ROWS:,} random keys", 3, ours, theirs, same)
    for name, times in (("module", our_times), ("sqlite3", their_times)):
        first, last = RANDOM_CHUNK / times[0], RANDOM_CHUNK / times[-1]
        mark = "ok" if last >= 0.75 * first else "OVER"
        print(f"    {name:<8} first {RANDOM_CHUNK:,} rows {first:10,.0f} rows/s, last {last:10,.0f} rows/s "
              f"({last / first:.0%} of the first; target >= 75%) {mark if name == 'module' else ''}", flush=True)
    check(work, "randinsert")


def all_pairs(cursor):
    cursor.execute("SELECT col1, col2 FROM Table1")
    return sorted(tuple(row) for row in cursor.fetchall())


def check(work, name):
    checker = ROOT / "build" / "tools" / "jet-check"
    if checker.exists():
        r = subprocess.run([str(checker), str(work)], capture_output=True, text=True)
        print(f"    jet-check after {name}: exit {r.returncode}", flush=True)


def main():
    args = sys.argv[1:]
    only = set()
    if "--only" in args:
        at = args.index("--only")
        only = set(args[at + 1:])
        args = args[:at]
    rows = int(args[0]) if args else 1_000_000
    folder = pathlib.Path(tempfile.mkdtemp(prefix="shape-bench-"))
    try:
        if not only or only - {"randinsert"}:
            path, lite_path = build(folder, rows)
            print(f"Table1 of {rows:,} rows built through the module; CPU time, best of 3", flush=True)
            reads(path, lite_path, rows, only)
            writes(folder, path, lite_path, rows, only)
        random_insert(folder, only)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
