#!/usr/bin/env python3
"""Lookups by a text compared in Access's order, where the module must know
whether the text index holds keys another engine wrote, through the module
against Python's sqlite3.

    python3 bench/textkey_bench.py [--cache DIR] [--only NAME...]

--only takes the names below.

    fresh     Orders filled to 1,000,000 rows as order_bench.py fills them
              for its ranges (ShipPostalCode 'P%06d' at random, indexed): in
              a fresh connection
                  SELECT count(*) FROM Orders
                  WHERE ShipPostalCode = ? COLLATE ACCESS
              its first and its second lookup, against the forced scan
              (+ShipPostalCode) in the same connection (target 0.1x each),
              and against sqlite3's lookup by its index. The first
              connection of the process is printed apart (once): it reads
              what later connections to the unchanged file are told. Then
              the same on a copy that another connection of the process
              writes (an INSERT, committed) before each fresh connection.
    foreign   jet4-queries3.mdb's People (its Name index holds keys another
              engine wrote) filled with 200,000 random 'P%06d' names:
                  SELECT ID FROM People WHERE Name = ? COLLATE ACCESS
              against the forced scan (+Name) in one connection (target
              1.2x), and sqlite3's lookup by an index on Name beside it.
    unique    ace14-uniqkeys.accdb's Codes (Code, the primary key, holds
              keys another engine wrote) filled with 500,000 codes
              'c%07d': one INSERT of a new code and its commit in each of
              fresh connections one after the other, the first connection
              of the process printed apart (it reads which entries the
              other engine keyed), against sqlite3 doing the same in a
              table with the same rows (Code its primary key); against
              the forced scan, that first INSERT, the first after another
              process's INSERT, and a fresh process's first INSERT into a
              copy without the other engine's rows (the scan in fresh
              processes there too).

CPU time of each side, run alternately, the median of three runs, with the
machine's load average (one minute) while they ran. Answers are compared
every run. ACCESS_BUILD_DIR runs another build's module (a baseline).
Benchmarks are not tests: nothing here fails a build.
"""
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

import order_bench
import range_bench
import shape_bench
from range_bench import alternately, load, report
from shape_bench import access, built

FRESH_ROWS = 1_000_000
PEOPLE_ROWS = 200_000
LOOKUP = "SELECT count(*) FROM Orders WHERE {c}ShipPostalCode = ? COLLATE ACCESS"


def timed(body):
    start = time.process_time()
    answer = body()
    return time.process_time() - start, answer


def fresh(folder, cache):
    path, lite_path = built(cache, folder, FRESH_ROWS, order_bench.build_codes,
                            ("orders-codes.mdb", "orders-codes.sqlite"))
    lite = shape_bench.lite_connect(lite_path)
    lite_cursor = lite.cursor()
    codes = [f"P{random.Random(n).randrange(1_000_000):06d}" for n in range(2 * range_bench.RUNS + 2)]
    lite_sql = "SELECT count(*) FROM Orders WHERE ShipPostalCode = ?"
    print(f"Orders of {FRESH_ROWS:,} rows, ShipPostalCode at random; a fresh connection each run; CPU time, "
          f"median of {range_bench.RUNS}, run alternately", flush=True)

    def run(first, second, database=path):
        connection = access.connect(Database=str(database), ReadOnly=True)
        cursor = connection.cursor()
        times = {}
        times["first"], one = timed(lambda: cursor.execute(LOOKUP.format(c=""), (first,)).fetchone()[0])
        times["second"], two = timed(lambda: cursor.execute(LOOKUP.format(c=""), (second,)).fetchone()[0])
        times["scan"], scanned = timed(lambda: cursor.execute(LOOKUP.format(c="+"), (first,)).fetchone()[0])
        connection.close()
        return times, (one, two, scanned)

    def lite_run(first, second):
        times = {}
        times["first"], one = timed(lambda: lite_cursor.execute(lite_sql, (first,)).fetchone()[0])
        times["second"], two = timed(lambda: lite_cursor.execute(lite_sql, (second,)).fetchone()[0])
        return times, (one, two, one)

    # The process's first connection: nothing known yet.
    times, answers = run(codes[0], codes[1])
    agreed = answers == lite_run(codes[0], codes[1])[1]
    report("first connection of the process: first lookup / scan", None, [times["first"]], [times["scan"]],
           agreed, [load()])
    ours = {"first": [], "second": [], "scan": []}
    theirs = {"first": [], "second": []}
    loads = []
    for n in range(range_bench.RUNS):
        first, second = codes[2 + 2 * n], codes[3 + 2 * n]
        times, answers = run(first, second)
        lite_times, lite_answers = lite_run(first, second)
        agreed = agreed and answers == lite_answers
        for key in ours:
            ours[key].append(times[key])
        for key in theirs:
            theirs[key].append(lite_times[key])
        loads.append(load())
    for key in ("first", "second"):
        report(f"fresh connection, {key} lookup / forced scan", 0.1, ours[key], ours["scan"], agreed, loads)
    for key in ("first", "second"):
        report(f"fresh connection, {key} lookup / sqlite3", None, ours[key], theirs[key], agreed, loads)
    # A copy another connection writes before each fresh one: what was
    # learned holds over this process's own commits.
    copy = folder / "orders-codes-written.mdb"
    shutil.copyfile(path, copy)
    copy.chmod(0o644)
    connection = access.connect(Database=str(copy), ReadOnly=True)
    connection.cursor().execute(LOOKUP.format(c=""), (codes[0],)).fetchone()
    connection.close()
    ours = {"first": [], "second": [], "scan": []}
    loads = []
    for n in range(range_bench.RUNS):
        writer = access.connect(Database=str(copy))
        writer.cursor().execute("INSERT INTO Orders (CustomerID, ShipPostalCode) VALUES ('VINET', ?)",
                                (f"W{n:06d}",))
        writer.close()
        first, second = codes[2 + 2 * n], codes[3 + 2 * n]
        times, answers = run(first, second, copy)
        # (The rows written hold codes no lookup asks for.)
        agreed = agreed and answers == lite_run(first, second)[1]
        for key in ours:
            ours[key].append(times[key])
        loads.append(load())
    for key in ("first", "second"):
        report(f"after another connection's write, {key} lookup / forced scan", 0.1, ours[key], ours["scan"],
               agreed, loads)
    lite.close()


def build_people(folder, rows):
    """jet4-queries3.mdb's People with `rows` more names 'P%06d' at random; the module's file and sqlite3's."""
    path = folder / "people-names.mdb"
    shutil.copyfile(shape_bench.DATA / "jet4-queries3.mdb", path)
    path.chmod(0o644)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute("SELECT ID, Name FROM People")
    stored = [tuple(r) for r in cursor.fetchall()]
    first = max(i for i, _ in stored) + 1
    pick = random.Random(20261215)
    added = [(first + i, f"P{pick.randrange(1_000_000):06d}") for i in range(rows)]
    cursor.executemany("INSERT INTO People (ID, Name) VALUES (?, ?)", added)
    connection.commit()
    connection.close()
    lite_path = folder / "people-names.sqlite"
    lite_path.unlink(missing_ok=True)
    lite = sqlite3.connect(lite_path)
    lite.execute("CREATE TABLE People (ID INTEGER PRIMARY KEY, Name TEXT)")
    lite.execute("CREATE INDEX Name ON People (Name)")
    lite.executemany("INSERT INTO People (ID, Name) VALUES (?, ?)", stored + added)
    lite.commit()
    lite.close()
    return path, lite_path


def foreign(folder, cache):
    path, lite_path = built(cache, folder, PEOPLE_ROWS, build_people, ("people-names.mdb", "people-names.sqlite"))
    connection, cursor, lite, lite_cursor = shape_bench.open_both(path, lite_path)
    print(f"People of {PEOPLE_ROWS:,} more names, its index holding another engine's keys; CPU time, median of "
          f"{range_bench.RUNS}, run alternately", flush=True)
    sql = "SELECT ID FROM People WHERE {c}Name = ? COLLATE ACCESS"
    name = "P123456"
    # (The first lookup of the process reads what the others are told.)
    cursor.execute(sql.format(c=""), (name,)).fetchall()

    def ids(c, text):
        return sorted(r[0] for r in c.execute(text, (name,)).fetchall())

    ours, scan, agreed, loads = alternately(lambda: ids(cursor, sql.format(c="")),
                                            lambda: ids(cursor, sql.format(c="+")), lambda a, b: a == b)
    report("Name = ? COLLATE ACCESS / forced scan (+Name)", 1.2, ours, scan, agreed, loads)
    ours, theirs, agreed, loads = alternately(lambda: ids(cursor, sql.format(c="")),
                                              lambda: ids(lite_cursor, "SELECT ID FROM People WHERE Name = ?"),
                                              lambda a, b: a == b)
    report("Name = ? COLLATE ACCESS / sqlite3", None, ours, theirs, agreed, loads)
    connection.close()
    lite.close()


UNIQUE_ROWS = 500_000
MANY_CONNECTIONS = 200


def build_codes(folder, rows):
    """ace14-uniqkeys.accdb's Codes with `rows` more codes 'c%07d'; the module's file and sqlite3's."""
    path = folder / "codes.accdb"
    shutil.copyfile(shape_bench.DATA / "ace14-uniqkeys.accdb", path)
    path.chmod(0o644)
    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute("SELECT Code, Note FROM Codes")
    stored = [tuple(r) for r in cursor.fetchall()]
    added = [(f"c{i:07d}", "n") for i in range(rows)]
    cursor.executemany("INSERT INTO Codes (Code, Note) VALUES (?, ?)", added)
    connection.commit()
    connection.close()
    lite_path = folder / "codes.sqlite"
    lite_path.unlink(missing_ok=True)
    lite = sqlite3.connect(lite_path)
    lite.execute("CREATE TABLE Codes (Code TEXT PRIMARY KEY, Note TEXT)")
    lite.executemany("INSERT INTO Codes VALUES (?, ?)", stored + added)
    lite.commit()
    lite.close()
    return path, lite_path


def unique(folder, cache):
    source, lite_source = built(cache, folder, UNIQUE_ROWS, build_codes, ("codes.accdb", "codes.sqlite"))
    path, lite_path = folder / "codes-written.accdb", folder / "codes-written.sqlite"
    shutil.copyfile(source, path)
    path.chmod(0o644)
    shutil.copyfile(lite_source, lite_path)
    print(f"Codes of {UNIQUE_ROWS:,} more rows, its key holding another engine's keys; an INSERT and its commit "
          f"in a fresh connection each run; CPU time, median of {range_bench.RUNS}, run alternately", flush=True)
    sql = "INSERT INTO Codes (Code, Note) VALUES (?, 'x')"
    counter = iter(range(10 * range_bench.RUNS + MANY_CONNECTIONS + 10))

    def ours():
        connection = access.connect(Database=str(path))
        took, count = timed(lambda: connection.cursor().execute(sql, (f"new{next(counter)}",)).rowcount)
        connection.close()
        return took, count

    def theirs():
        lite = shape_bench.lite_connect(lite_path)
        start = time.process_time()
        count = lite.execute(sql, (f"new{next(counter)}",)).rowcount
        lite.commit()
        took = time.process_time() - start
        lite.close()
        return took, count

    first, _ = ours()
    lite_first, _ = theirs()
    report("first connection of the process: INSERT", None, [first], [lite_first], True, [load()])
    # The reference: a forced scan of Codes (the code unindexed).
    connection = access.connect(Database=str(path))
    scan_sql = "SELECT count(*) FROM Codes WHERE +Code = ? COLLATE ACCESS"
    scans = [timed(lambda: connection.cursor().execute(scan_sql, ("c0001234",)).fetchone()[0])[0]
             for _ in range(range_bench.RUNS)]
    connection.close()
    report("first connection of the process: INSERT / forced scan", 0.25, [first], scans, True, [load()],
           other="scan")
    times, lite_times, loads, agreed = [], [], [], True
    for _ in range(range_bench.RUNS):
        took, count = ours()
        lite_took, lite_count = theirs()
        times.append(took)
        lite_times.append(lite_took)
        agreed = agreed and count == lite_count == 1
        loads.append(load())
    # A code the other engine stored, given again, is refused still.
    connection = access.connect(Database=str(path))
    try:
        connection.cursor().execute(sql, ("FINAL",))
        agreed = False
    except access.DatabaseError:
        pass
    connection.close()
    report("fresh connection after another's INSERT: INSERT", None, times, lite_times, agreed, loads)
    # Another process's INSERT before each fresh connection: what this
    # process learned holds no more.
    after, loads = [], []
    for _ in range(range_bench.RUNS):
        other_process = ("import access, sys; c = access.connect(Database=sys.argv[1]); "
                         "c.cursor().execute(\"INSERT INTO Codes (Code, Note) VALUES (?, 'x')\", (sys.argv[2],)); "
                         "c.close()")
        subprocess.run([sys.executable, "-c", other_process, str(path), f"other{next(counter)}"], check=True)
        took, count = ours()
        agreed = agreed and count == 1
        after.append(took)
        loads.append(load())
    report("after another process's INSERT: INSERT / forced scan", 0.25, after, scans, agreed, loads, other="scan")
    # The same table without the other engine's rows: a fresh process's
    # first INSERT still reads which rows those are (none now), against
    # the forced scan in fresh processes too.
    bare = folder / "codes-bare.accdb"
    shutil.copyfile(source, bare)
    bare.chmod(0o644)
    connection = access.connect(Database=str(bare))
    connection.cursor().execute("DELETE FROM Codes WHERE Code NOT LIKE 'c%'")
    connection.close()
    timed_process = ("import access, sys, time; c = access.connect(Database=sys.argv[1]); "
                     "t = time.process_time(); r = c.cursor().execute(sys.argv[2], tuple(sys.argv[3:])); "
                     "n = r.fetchone()[0] if r.description else r.rowcount; "
                     "print(time.process_time() - t, n)")

    def in_process(*args):
        out = subprocess.run([sys.executable, "-c", timed_process, str(bare), *args], check=True,
                             capture_output=True, text=True).stdout.split()
        return float(out[0]), int(out[1])

    bare_times, bare_scans, loads, agreed = [], [], [], True
    for _ in range(range_bench.RUNS):
        took, count = in_process(sql, f"bare{next(counter)}")
        bare_times.append(took)
        took, found = in_process(scan_sql, "c0001234")
        bare_scans.append(took)
        agreed = agreed and count == 1 and found == 1
        loads.append(load())
    report("other engine's rows deleted: first INSERT of a process / forced scan", 0.25, bare_times, bare_scans,
           agreed, loads, other="scan")
    # Fresh connections one after the other, each with its INSERT: the
    # slowest against their median (what this process learned is carried
    # over its own commits, however many).
    many = [ours()[0] for _ in range(MANY_CONNECTIONS)]
    median = statistics.median(many)
    print(f"  {MANY_CONNECTIONS} fresh connections' INSERT: median {median * 1e3:.2f} ms, slowest "
          f"{max(many) * 1e3:.2f} ms, {max(many) / median:.2f}x (target <= 5x) "
          f"{'ok' if max(many) <= 5 * median else 'OVER'}  load {load():.1f}", flush=True)


def main():
    shape_bench.run_named("textkey-bench-", (("fresh", fresh), ("foreign", foreign), ("unique", unique)))


if __name__ == "__main__":
    main()
