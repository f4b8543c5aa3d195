#!/usr/bin/env python3
"""Queries through the module against Python's sqlite3 holding the same rows.

    python3 bench/query_bench.py [SIZES...]        (default: 100000 1000000)
    python3 bench/query_bench.py --part2 [ROWS]    (step 2 only; default 1000000 rows)
    python3 bench/query_bench.py --insert-only [ROWS]   (default: 1000000)
    python3 bench/query_bench.py --lookups         (step 4 only)
    python3 bench/query_bench.py --shapes [ROWS] [--only NAME...]
                                                   (step 3 only; default 1000000 rows)

1. For every size: makes a copy of ../shared/data/jet3-northwind.mdb
whose Orders table holds about SIZE rows (its data pages multiplied, see
fetch_bench.py; Customers stays as it is) and an sqlite3 file on disk with
the same Orders and Customers rows, then times, in this process and in
one run, the same statements on both:

    COUNT(*), SUM, GROUP BY, Orders joined with Customers, fetchall() of SELECT *

2. Builds a table of 1,000,000 rows through the module (a copy of
../shared/data/ace14-table1.accdb, Table1: ID Long Integer primary key,
Data Short Text) with executemany in one transaction, the same rows in an
sqlite3 file, and times a primary-key lookup, `WHERE ID = ? AND Data > ?`,
a range of 1,000 rows by key, and the insert rate. --insert-only runs
only the insert line of step 2.

3. The plan and write shapes of bench/shape_bench.py (its functions, run
from here), CPU time, best of three, sqlite3's file with the same rows,
keys and indexes (default journal, synchronous=FULL):

    desc        SELECT ... ORDER BY ID DESC LIMIT 10 (x100), on Table1 of
                ROWS rows built through the module as in step 2
    join        10,000 rows of a key range joined with the next key
                (JOIN Table1 b ON b.ID = a.ID + 1): 10,000 probes of the key,
                the rows fetched into Python and COUNT/SUM answered in SQL only
    delete      DELETE ... WHERE ID >= ? AND ID < ? (10% of the rows), one
                commit, on fresh copies of both files for every run
    update      UPDATE ... SET Data = ? WHERE ID >= ? AND ID < ? (10%), the
                same way
    lookup      10,000 lookups of random keys by the primary key, at ROWS
                and at 3 x ROWS rows (Table1 built again at that size)
    randinsert  executemany of 300,000 rows with keys in random order into
                a copy of ../shared/data/ace14-bigindex.accdb (Table1, col1
                Short Text indexed, col2 Short Text) against sqlite3 with an
                index on col1; also the rates of the first and the last
                100,000 rows
    bigmemo     20 Long Text values of 1 MB in one transaction into a file
                of about 1.9 GB (ace14-names.accdb filled with 1 MB memo rows
                through the module, built once and kept in the temporary
                folder) against the same into the empty file; module only,
                the ratio is large file / empty file

4. One-row lookups of jet3-northwind.mdb's Orders by OrderID, each order
ten times, in each form of result column (a column, count(*), max(), an
expression: the last three have no declared type), against sqlite3 with
the same Orders keyed by an INTEGER PRIMARY KEY, on a file (each
statement takes its lock) and in memory; CPU time, best of three run
alternately; target 2x.

--only NAME... runs only the named shapes. A shape this checkout's
shape_bench.py does not have yet is named and passed over.

Every answer of the module is compared with sqlite3's. Times are the best
of three runs (both sides warm). Ratios are module time / sqlite3 time
(for the insert: sqlite3's rate / the module's). Every line names its
target and marks it ok or OVER. Benchmarks are not tests:
nothing here fails a build.

The module is imported from build/ when it is there, else from the
environment (pip install .).
"""
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "build"))
sys.path.insert(0, str(ROOT / "bench"))
import access  # noqa: E402
import shape_bench  # noqa: E402
from fetch_bench import multiply  # noqa: E402

DATA = ROOT.parent / "shared" / "data"

QUERIES = [
    ("COUNT(*)", "SELECT COUNT(*) FROM Orders", 10),
    ("SUM", "SELECT SUM(Freight), SUM(EmployeeID) FROM Orders", 5),
    ("GROUP BY", "SELECT CustomerID, COUNT(*), SUM(Freight) FROM Orders GROUP BY CustomerID ORDER BY CustomerID", 3),
    ("join", "SELECT COUNT(*), COUNT(c.CompanyName) FROM Orders o JOIN Customers c ON c.CustomerID = o.CustomerID", 4),
    ("fetchall", "SELECT * FROM Orders", 1.8),
]


def best_of(runs, body):
    best = None
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = body()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best, result


def fetch(cursor, sql, params=()):
    cursor.execute(sql, params)
    return cursor.fetchall()


def same_rows(ours, theirs):
    """Compares module rows with sqlite3 rows (Decimal/datetime against REAL/text)."""
    if len(ours) != len(theirs):
        return False
    for a, b in zip(ours, theirs):
        for x, y in zip(a, b):
            if x is None or y is None:
                if x is not y:
                    return False
            elif isinstance(y, float):
                if abs(float(x) - y) > 1e-6 * max(1.0, abs(y)):
                    return False
            elif isinstance(y, str) and not isinstance(x, str):
                continue  # dates: compared through the row count
            elif x != y:
                return False
    return True


def row_to_sqlite(row):
    return tuple(float(v) if type(v).__name__ == "Decimal" else
                 (v.isoformat(" ") if hasattr(v, "isoformat") else v) for v in row)


def copy_to_sqlite(source, lite_path, orders_rows):
    """Orders (repeated to orders_rows rows) and Customers of source in an sqlite3 file."""
    connection = access.connect(Database=str(source), ReadOnly=True)
    cursor = connection.cursor()
    lite = sqlite3.connect(str(lite_path))
    for table, key in (("Orders", None), ("Customers", "CustomerID")):
        cursor.execute(f"SELECT * FROM {table}")
        names = [d[0] for d in cursor.description]
        rows = [row_to_sqlite(r) for r in cursor.fetchall()]
        columns = ", ".join(f"{n}{' PRIMARY KEY' if n == key else ''}" for n in names)
        lite.execute(f"CREATE TABLE {table} ({columns})")
        if table == "Orders":
            rows = (rows * (orders_rows // len(rows) + 1))[:orders_rows]
        lite.executemany(f"INSERT INTO {table} VALUES ({', '.join('?' * len(names))})", rows)
    lite.commit()
    lite.close()
    connection.close()


def compare(label, target, ours, theirs, correct):
    ratio = ours / theirs if theirs > 0 else float("inf")
    mark = "ok" if ratio <= target else "OVER"
    wrong = "" if correct else "  ANSWERS DIFFER"
    print(f"  {label:<34} module {ours * 1e3:9.2f} ms  sqlite3 {theirs * 1e3:9.2f} ms  "
          f"{ratio:6.2f}x (target <= {target}x) {mark}{wrong}")
    return ratio


def part1(folder, size):
    source = DATA / "jet3-northwind.mdb"
    original = 830
    big = folder / f"orders-{size}.mdb"
    rows = multiply(source, big, original, size)
    lite_path = folder / f"orders-{size}.sqlite"
    copy_to_sqlite(source, lite_path, rows)
    print(f"Orders of {rows:,} rows ({big.stat().st_size / 2**20:.0f} MiB Access file, "
          f"{lite_path.stat().st_size / 2**20:.0f} MiB sqlite3 file)")
    connection = access.connect(Database=str(big), ReadOnly=True)
    cursor = connection.cursor()
    lite = sqlite3.connect(str(lite_path))
    lite_cursor = lite.cursor()
    runs = 3 if size <= 200_000 else 2
    ratios = {}
    for label, sql, target in QUERIES:
        ours, our_rows = best_of(runs, lambda: fetch(cursor, sql))
        theirs, their_rows = best_of(runs, lambda: fetch(lite_cursor, sql))
        ratios[label] = compare(label, target, ours, theirs, same_rows(our_rows, their_rows))
    connection.close()
    lite.close()
    return ratios


def part2(folder, rows, insert_only=False):
    source = DATA / "ace14-table1.accdb"
    path = folder / source.name
    shutil.copyfile(source, path)
    path.chmod(0o644)
    lite_path = folder / "table1.sqlite"
    first = 1000
    data = [(first + i, f"row {i:07d} of the query benchmark") for i in range(rows)]
    print(f"Table1 of {rows:,} rows built through the module")

    connection = access.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    ours, _ = best_of(1, lambda: (cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data),
                                  connection.commit()))
    lite = sqlite3.connect(str(lite_path))
    lite.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
    theirs, _ = best_of(1, lambda: (lite.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data),
                                    lite.commit()))
    print(f"  {'executemany, one transaction':<34} module {rows / ours:11,.0f} rows/s  sqlite3 {rows / theirs:11,.0f}"
          f" rows/s  1/{ours / theirs:.2f} of sqlite3's rate (target >= 1/3) {'ok' if ours <= 3 * theirs else 'UNDER'}")
    if insert_only:
        connection.close()
        lite.close()
        return
    lite_cursor = lite.cursor()

    keys = [first + (i * 7919) % rows for i in range(500)]

    def lookups(c, sql, extra=()):
        out = []
        for key in keys:
            c.execute(sql, (key,) + extra)
            out.extend(c.fetchall())
        return out

    by_key = "SELECT Data FROM Table1 WHERE ID = ?"
    with_other = "SELECT Data FROM Table1 WHERE ID = ? AND Data > ?"
    ours_key, a = best_of(3, lambda: lookups(cursor, by_key))
    theirs_key, b = best_of(3, lambda: lookups(lite_cursor, by_key))
    compare("primary-key lookup (500 keys)", 3, ours_key, theirs_key, a == b)
    ours_other, a = best_of(3, lambda: lookups(cursor, with_other, ("row",)))
    theirs_other, b = best_of(3, lambda: lookups(lite_cursor, with_other, ("row",)))
    ratio = ours_other / ours_key
    print(f"  {'WHERE ID = ? AND Data > ?':<34} module {ours_other * 1e3:9.2f} ms  = {ratio:.2f}x WHERE ID = ? "
          f"(target <= 1.5x) {'ok' if ratio <= 1.5 else 'OVER'}{'' if a == b else '  ANSWERS DIFFER'}")

    starts = [first + (i * 104729) % (rows - 1000) for i in range(50)]
    in_range = "SELECT ID, Data FROM Table1 WHERE ID >= ? AND ID < ?"

    def ranges(c):
        out = []
        for s in starts:
            c.execute(in_range, (s, s + 1000))
            out.extend(c.fetchall())
        return out

    ours_range, a = best_of(3, lambda: ranges(cursor))
    theirs_range, b = best_of(3, lambda: ranges(lite_cursor))
    compare("range of 1,000 rows by key (x50)", 2, ours_range, theirs_range, a == b and len(a) == 50_000)
    connection.close()
    lite.close()

    checker = ROOT / "build" / "tools" / "jet-check"
    if checker.exists():
        r = subprocess.run([str(checker), str(path)], capture_output=True, text=True)
        print(f"  jet-check: exit {r.returncode}")


# One-row lookups by the key in each form of result column: a column of the
# table, then columns without a declared type (an aggregate, an expression).
LOOKUP_FORMS = [
    ("a column", "SELECT OrderID FROM Orders WHERE OrderID = ?"),
    ("count(*)", "SELECT count(*) FROM Orders WHERE OrderID = ?"),
    ("max()", "SELECT max(ShipName) FROM Orders WHERE OrderID = ?"),
    ("an expression", "SELECT OrderID + 0 FROM Orders WHERE OrderID = ?"),
]


def key_lookups(folder, passes=10):
    """Each order of jet3-northwind.mdb looked up by OrderID `passes` times in each form of LOOKUP_FORMS,
    against sqlite3 with the same Orders (OrderID INTEGER PRIMARY KEY); CPU time, best of 3, run alternately."""
    connection = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM Orders")
    names = [d[0] for d in cursor.description]
    rows = [row_to_sqlite(r) for r in cursor.fetchall()]
    columns = ", ".join(f"{n}{' INTEGER PRIMARY KEY' if n == 'OrderID' else ''}" for n in names)
    # sqlite3 on a file, as everywhere here (each statement takes the file's
    # lock), and in memory (no file at all).
    lites = [sqlite3.connect(str(folder / "northwind-orders.sqlite")), sqlite3.connect(":memory:")]
    for lite in lites:
        lite.execute(f"CREATE TABLE Orders ({columns})")
        lite.executemany(f"INSERT INTO Orders VALUES ({', '.join('?' * len(names))})", rows)
        lite.commit()
    keys = [r[names.index("OrderID")] for r in rows] * passes
    print(f"One-row lookups of Orders by OrderID ({len(keys):,} each); CPU time, best of 3, run alternately",
          flush=True)
    for label, sql in LOOKUP_FORMS:
        for lite, where in zip(lites, ("file", "memory")):
            ours, a, theirs, b = shape_bench.best_alternately(
                3, (lambda _: shape_bench.each_fetched(cursor, sql, keys), None),
                (lambda _: shape_bench.each_fetched(lite.cursor(), sql, keys), None))
            same = [[tuple(r) for r in rs] for rs in a] == b and all(len(r) == 1 for r in b)
            compare(f"{label}, sqlite3 {where}", 2, ours, theirs, same)
    connection.close()
    for lite in lites:
        lite.close()


SHAPES = ("desc", "join", "delete", "update", "lookup", "randinsert", "bigmemo")


def part3(folder, rows, only=()):
    """The shapes of shape_bench.py on Table1 of `rows` rows (lookups at 3 x rows, too)."""
    wanted = set(only) or set(SHAPES)

    def missing(name):
        print(f"  {name}: not in this checkout's bench/shape_bench.py", flush=True)

    table_shapes = wanted & {"desc", "join", "delete", "update", "lookup"}
    if table_shapes:
        path, lite_path = shape_bench.build(folder, rows)
        print(f"Shapes: Table1 of {rows:,} rows built through the module; CPU time, best of 3", flush=True)
        # An empty set would run every shape of the step: each runs only when one of its own is wanted.
        if table_shapes & {"desc", "join", "lookup"}:
            shape_bench.reads(path, lite_path, rows, table_shapes & {"desc", "join", "lookup"})
        if "lookup" in wanted and not hasattr(shape_bench, "lookup"):
            missing("lookup")
        if table_shapes & {"delete", "update"}:
            shape_bench.writes(folder, path, lite_path, rows, table_shapes & {"delete", "update"})
        for f in (path, lite_path):
            f.unlink()
    if "lookup" in wanted and hasattr(shape_bench, "lookup"):
        large = 3 * rows
        path, lite_path = shape_bench.build(folder, large)
        print(f"Shapes: Table1 of {large:,} rows built through the module; CPU time, best of 3", flush=True)
        shape_bench.reads(path, lite_path, large, {"lookup"})
        for f in (path, lite_path):
            f.unlink()
    if "randinsert" in wanted:
        if hasattr(shape_bench, "random_insert"):
            print("Shapes: random-order keys into ace14-bigindex.accdb; CPU time, best of 3", flush=True)
            shape_bench.random_insert(folder, {"randinsert"})
        else:
            missing("randinsert")
    if "bigmemo" in wanted:
        if hasattr(shape_bench, "bigmemo"):
            print("Shapes: Long Text writes, module only; CPU time, best of 3", flush=True)
            shape_bench.bigmemo(folder)
        else:
            missing("bigmemo")


def main():
    args = sys.argv[1:]
    only = ()
    if "--only" in args:
        at = args.index("--only")
        only = args[at + 1:]
        args = args[:at]
        unknown = set(only) - set(SHAPES)
        if unknown:
            sys.exit(f"query_bench: no shape {', '.join(sorted(unknown))} (shapes: {', '.join(SHAPES)})")
    if any(a not in ("--part2", "--insert-only", "--lookups", "--shapes") and not a.isdigit() for a in args):
        # Not a row count nor a step (--help, a misspelt option): the
        # script's own usage, as shape_bench.py gives it.
        sys.exit(__doc__)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="query-bench-"))
    if args[:1] == ["--shapes"]:
        try:
            part3(folder, int(args[1]) if len(args) > 1 else 1_000_000, only)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return
    if args[:1] == ["--lookups"]:
        try:
            key_lookups(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return
    if args[:1] == ["--insert-only"]:
        try:
            part2(folder, int(args[1]) if len(args) > 1 else 1_000_000, insert_only=True)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return
    only_part2 = "--part2" in args
    numbers = [int(a) for a in args if a != "--part2"]
    sizes = [] if only_part2 else numbers or [100_000, 1_000_000]
    part2_rows = numbers[0] if only_part2 and numbers else 1_000_000
    try:
        for size in sizes:
            part1(folder, size)
            for f in folder.glob("orders-*"):
                f.unlink()
        part2(folder, part2_rows)
        if not only_part2:
            key_lookups(folder)
            for f in folder.iterdir():
                f.unlink()
            part3(folder, 1_000_000)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
