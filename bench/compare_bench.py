#!/usr/bin/env python3
"""This build against an earlier one, in the same minutes, on the core shapes.

    python3 bench/compare_bench.py --base BUILD_DIR [--this BUILD_DIR] [--pairs N]
                                   [--cache DIR] [--only NAME...]
    python3 bench/compare_bench.py --commit SHA [...]

--base names the build folder of the other module (the folder holding
access.*.so); --commit builds that commit into its own environment first: a
detached worktree ../base-SHA beside this checkout (made when missing), its
module built in ../base-SHA/build (Release, ccache when on PATH), and then
compared as --base. --this defaults to this checkout's build/.

Every shape runs in a fresh process of each build, the two builds one after
the other, the order swapped every pair (this first, then the base first):
N pairs (default 5). A process imports its module, prepares untimed (a
fresh copy of the file it writes, a connection), then measures the CPU time
of the shape alone, and hands back a digest of its answer (the rows read,
or every row of the table written) which must be the same in both builds.
Each shape's line gives the medians of both builds, the median of the
pairs' ratios (this / base), the load average (one minute) seen from the
first pair to the last, and OVER where the ratio exceeds 1.10; the shapes
that read alone (the scans and the correlated subqueries) also the median
read calls of their statement in both builds (syscr of /proc/self/io: on a
network file system each costs far more than the CPU time shows).

The shapes reuse the files and statements of the other benches:

    count, sum, where, groupby, fetchall
              Northwind's Orders (jet3-northwind.mdb) multiplied to 100,000
              and 1,000,000 rows (fetch_bench.multiply, as query_bench.py
              step 1): COUNT(*), SUM, an unindexed WHERE (Freight), GROUP BY
              CustomerID, fetchall of SELECT *; each a fresh process's first
              statement
    correlated_avg, correlated_exists
              jet3-northwind.mdb as it is: a correlated scalar subquery
              (the Orders of a freight above their country's average) and a
              correlated EXISTS (the Customers with an order shipped to
              their name of freight above 100), whose inner Orders is read
              again for every outer row
    lookup    Table1 of ROWS rows (shape_bench.build, default 1,000,000):
              10,000 lookups of random keys, each fetched
    executemany  100,000 rows into a copy of ace14-table1.accdb in one
              transaction, one commit
    autocommit   2,000 INSERTs of one row, each committed (autocommit on)
    uniqueinsert textkey_bench.py's unique shape: ace14-uniqkeys.accdb's
              Codes with 500,000 more codes, one INSERT and its commit in
              the process's first connection
    update    UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ? (10%) and
              its commit, on a fresh copy
    delete10, delete90, deletehalf
              DELETE of 10% and 90% of the keys by a range, and of every
              other key (ID % 2 = 0), each with its commit
    shuffledfixed, shuffledgrow
              update_bench.py's shuffled Table1 (200,000 keys inserted in
              random order): UPDATE Table1 SET Data = 'fixed text value' and
              SET Data = Data || 'x', every row, and the commit

The files are built once by this build's module (with --cache DIR kept in
DIR and taken from there later) and only copied for the shapes that write.
Benchmarks are not tests: nothing here fails a build.
"""
import hashlib
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
OVER = 1.10
TABLE_ROWS = 1_000_000
ORDER_SIZES = (100_000, 1_000_000)
SCANS = {
    "count": "SELECT COUNT(*) FROM Orders",
    "sum": "SELECT SUM(Freight), SUM(EmployeeID) FROM Orders",
    "where": "SELECT OrderID, Freight FROM Orders WHERE Freight > 500",
    "groupby": "SELECT CustomerID, COUNT(*), SUM(Freight) FROM Orders GROUP BY CustomerID ORDER BY CustomerID",
    "fetchall": "SELECT * FROM Orders",
}
CORRELATED = {
    "correlated_avg": "SELECT count(*) FROM Orders o WHERE Freight > "
                      "(SELECT avg(Freight) FROM Orders o2 WHERE o2.ShipCountry = o.ShipCountry)",
    "correlated_exists": "SELECT count(*) FROM Customers c WHERE EXISTS "
                         "(SELECT 1 FROM Orders o WHERE o.ShipName = c.CompanyName AND o.Freight > 100)",
}
TABLE_SQL = "SELECT ID, Data FROM Table1 ORDER BY ID"


def digest(rows):
    return hashlib.sha1(repr([tuple(r) for r in rows]).encode()).hexdigest()[:16]


def read_calls():
    """The read calls this process made so far (syscr of /proc/self/io; 0 where there is none)."""
    try:
        with open("/proc/self/io") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("syscr"))
    except OSError:
        return 0


# ---------------------------------------------------------------------------
# The files (built in the parent, by this build's module)

def orders_file(folder, cache, size):
    from fetch_bench import multiply
    kept = (cache or folder) / f"orders-{size}.mdb"
    if not kept.exists():
        kept.parent.mkdir(parents=True, exist_ok=True)
        multiply(DATA() / "jet3-northwind.mdb", kept, 830, size)
    return kept


def DATA():
    return ROOT.parent / "shared" / "data"


def files(folder, cache, only, rows):
    """The files every shape named needs: {key: path}."""
    import shape_bench
    import textkey_bench
    import update_bench
    out = {}
    wanted = lambda *names: not only or any(n in only for n in names)  # noqa: E731
    if wanted(*SCANS):
        for size in ORDER_SIZES:
            out[f"orders{size}"] = orders_file(folder, cache, size)
    if wanted("lookup", "update", "delete10", "delete90", "deletehalf"):
        out["table1"] = shape_bench.built(cache, folder, rows)[0]
    if wanted("uniqueinsert"):
        out["codes"] = shape_bench.built(cache, folder, textkey_bench.UNIQUE_ROWS, textkey_bench.build_codes,
                                         ("codes.accdb", "codes.sqlite"))[0]
    if wanted("shuffledfixed", "shuffledgrow"):
        out["shuffled"] = shape_bench.built(cache, folder, update_bench.SHUFFLED_ROWS, update_bench.build_shuffled,
                                            ("table1-shuffled.accdb", "table1-shuffled.sqlite"))[0]
    out["empty"] = DATA() / "ace14-table1.accdb"
    out["northwind"] = DATA() / "jet3-northwind.mdb"
    return out


def shapes(rows):
    """(name, label, file key)."""
    out = []
    for size in ORDER_SIZES:
        for name in SCANS:
            out.append((name, f"{name}, Orders {size:,}", f"orders{size}"))
    out += [(name, f"{name.replace('_', ' ')}, Northwind", "northwind") for name in CORRELATED]
    out += [
        ("lookup", f"10,000 key lookups, Table1 {rows:,}", "table1"),
        ("executemany", "executemany of 100,000 rows", "empty"),
        ("autocommit", "2,000 autocommit INSERTs", "empty"),
        ("uniqueinsert", "unique text INSERT, first connection", "codes"),
        ("update", f"UPDATE of a 10% key range, Table1 {rows:,}", "table1"),
        ("delete10", "DELETE of a 10% key range", "table1"),
        ("delete90", "DELETE of a 90% key range", "table1"),
        ("deletehalf", "DELETE of every other key", "table1"),
        ("shuffledfixed", "shuffled keys: SET Data = 'fixed text value'", "shuffled"),
        ("shuffledgrow", "shuffled keys: SET Data = Data || 'x'", "shuffled"),
    ]
    return out


# ---------------------------------------------------------------------------
# One shape in a fresh process (the child)

def key_range(rows, share):
    low = 1000 + rows // 2 if share < 0.5 else 1000 + rows // 20
    return low, low + int(rows * share)


def child(name, path, work, rows):
    import shape_bench
    import update_bench
    from shape_bench import access

    def writing(source):
        shutil.copyfile(source, work)
        work.chmod(0o644)
        return access.connect(Database=str(work), autocommit=False)

    def table(connection):
        return digest(connection.cursor().execute(TABLE_SQL).fetchall())

    if name in SCANS or name in CORRELATED:
        connection = access.connect(Database=str(path), ReadOnly=True)
        cursor = connection.cursor()
        reads = read_calls()
        start = time.process_time()
        answer = cursor.execute(SCANS.get(name) or CORRELATED[name]).fetchall()
        took = time.process_time() - start
        return took, digest(sorted(answer) if name == "where" else answer), read_calls() - reads
    if name == "lookup":
        import random
        keys = random.Random(20261213).choices(range(1000, 1000 + rows), k=10_000)
        connection = access.connect(Database=str(path), ReadOnly=True)
        cursor = connection.cursor()
        start = time.process_time()
        answer = shape_bench.each_fetched(cursor, "SELECT ID, Data FROM Table1 WHERE ID = ?", keys)
        return time.process_time() - start, digest(answer)
    if name in ("executemany", "autocommit"):
        connection = writing(path)
        cursor = connection.cursor()
        if name == "executemany":
            data = [(10_000 + i, f"row {i} of executemany") for i in range(100_000)]
            start = time.process_time()
            cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data)
            connection.commit()
        else:
            connection.autocommit = True
            start = time.process_time()
            for i in range(2_000):
                cursor.execute("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", (10_000 + i, f"row {i}"))
        took = time.process_time() - start
        return took, table(connection)
    if name == "uniqueinsert":
        shutil.copyfile(path, work)
        work.chmod(0o644)
        connection = access.connect(Database=str(work))
        cursor = connection.cursor()
        start = time.process_time()
        count = cursor.execute("INSERT INTO Codes (Code, Note) VALUES ('new1', 'x')").rowcount
        took = time.process_time() - start
        return took, str(count)
    statements = {
        "update": ("UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ?",
                   ("changed by the comparison",) + key_range(rows, 0.1)),
        "delete10": ("DELETE FROM Table1 WHERE ID >= ? AND ID < ?", key_range(rows, 0.1)),
        "delete90": ("DELETE FROM Table1 WHERE ID >= ? AND ID < ?", key_range(rows, 0.9)),
        "deletehalf": ("DELETE FROM Table1 WHERE ID % 2 = 0", ()),
        "shuffledfixed": ("UPDATE Table1 SET Data = 'fixed text value'", ()),
        "shuffledgrow": ("UPDATE Table1 SET Data = Data || 'x'", ()),
    }
    sql, params = statements[name]
    connection, _, count, took = update_bench.written(
        path, work, lambda p: access.connect(Database=str(p), autocommit=False), sql, params)
    return took, f"{count} {table(connection)}"


# ---------------------------------------------------------------------------
# The parent

def run_child(build, name, path, folder, rows):
    env = dict(os.environ, ACCESS_BUILD_DIR=str(build))
    env["PYTHONPATH"] = str(ROOT / "bench")
    work = folder / f"work-{name}{pathlib.Path(path).suffix}"
    out = subprocess.run([sys.executable, __file__, "--child", name, str(path), str(work), str(rows)],
                         env=env, capture_output=True, text=True)
    for leftover in (work, work.with_suffix(".laccdb"), work.with_suffix(".ldb")):
        leftover.unlink(missing_ok=True)
    if out.returncode != 0:
        raise SystemExit(f"{name} failed under {build}:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def built_commit(sha):
    """The build folder of `sha`, built in a detached worktree beside this checkout when missing."""
    tree = ROOT.parent / f"base-{sha}"
    build = tree / "build"
    if not tree.exists():
        subprocess.run(["git", "-C", str(ROOT), "worktree", "add", "--detach", str(tree), sha], check=True)
    if not any(build.glob("access*.so")):
        launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"] \
            if shutil.which("ccache") else []
        subprocess.run(["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja",
                        f"-DPython3_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"] + launcher,
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "-j", "4", "--target", "access"], check=True)
    return build


def option(args, name, default=None):
    if name not in args:
        return default
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


def main():
    args = sys.argv[1:]
    if args and args[0] == "--child":
        name, path, work, rows = args[1:5]
        took, answer, *reads = child(name, pathlib.Path(path), pathlib.Path(work), int(rows))
        print(json.dumps({"cpu": took, "answer": answer, "reads": reads[0] if reads else None}))
        return
    sys.path.insert(0, str(ROOT / "bench"))
    this = pathlib.Path(option(args, "--this", str(ROOT / "build"))).resolve()
    base = option(args, "--base")
    commit = option(args, "--commit")
    pairs = int(option(args, "--pairs", "5"))
    rows = int(option(args, "--rows", str(TABLE_ROWS)))
    cache = option(args, "--cache")
    cache = pathlib.Path(cache) if cache else None
    only = set(args[args.index("--only") + 1:]) if "--only" in args else set()
    if not (base or commit):
        sys.exit(__doc__)
    base = built_commit(commit) if commit else pathlib.Path(base).resolve()
    # The files are built by this build's module.
    os.environ["ACCESS_BUILD_DIR"] = str(this)
    folder = pathlib.Path(tempfile.mkdtemp(prefix="compare-bench-"))
    try:
        paths = files(folder, cache, only, rows)
        print(f"this {this}\nbase {base}\nCPU time of each shape in fresh processes, {pairs} alternated pairs; "
              f"ratio this / base, the median of the pairs'; OVER above {OVER}", flush=True)
        for name, label, key in shapes(rows):
            if only and name not in only:
                continue
            times = {"this": [], "base": []}
            reads = {"this": [], "base": []}
            answers = set()
            ratios, loads = [], [os.getloadavg()[0]]
            for pair in range(pairs):
                order = (("this", this), ("base", base)) if pair % 2 == 0 else (("base", base), ("this", this))
                got = {}
                for side, build in order:
                    got[side] = run_child(build, name, paths[key], folder, rows)
                    times[side].append(got[side]["cpu"])
                    if got[side]["reads"] is not None:
                        reads[side].append(got[side]["reads"])
                answers.add((got["this"]["answer"], got["base"]["answer"]))
                ratios.append(got["this"]["cpu"] / got["base"]["cpu"] if got["base"]["cpu"] > 0 else float("inf"))
                loads.append(os.getloadavg()[0])
            ratio = statistics.median(ratios)
            same = all(a == b for a, b in answers)
            print(f"  {label:<48} this {statistics.median(times['this']) * 1e3:9.2f} ms  base "
                  f"{statistics.median(times['base']) * 1e3:9.2f} ms  {ratio:6.2f}x "
                  f"(pairs {min(ratios):.2f}-{max(ratios):.2f})  load {min(loads):.1f}-{max(loads):.1f}"
                  f"{'  OVER' if ratio > OVER else ''}{'' if same else '  ANSWERS DIFFER'}"
                  + (f"  reads {statistics.median(reads['this']):.0f} / {statistics.median(reads['base']):.0f}"
                     if reads["this"] and reads["base"] else ""), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
