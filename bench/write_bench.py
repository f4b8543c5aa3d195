#!/usr/bin/env python3
"""Writing a large table through the module against Python's sqlite3.

    python3 bench/write_bench.py [ROWS [SOURCE TABLE]]

Copies SOURCE (default ../shared/data/ace14-table1.accdb, table Table1: a
Long Integer primary key ID and a Short Text column Data) to a temporary
folder and, in one run:

1. inserts ROWS rows (default 1,000,000) with executemany, autocommit off
   and one commit, and the same rows into an in-memory sqlite3 table with
   executemany and one commit; reports both rates and their ratio (target:
   the module at least 1/10 of SQLite's rate); then the same rows into a
   table without indexes (jet4-query.mdb's Table1, when the file is there)
   against sqlite3 (no target);
2. updates 10% of the rows the same way (target: at least 1/20);
3. with autocommit on, where every statement is one write operation
   ending in one flush to the disk: one INSERT ... SELECT of 100,000 rows
   (one commit), and single-row INSERTs one execute() each (the median
   rate of several runs); both against the same statements on an sqlite3
   file in autocommit (reported, no target: a change to the write path
   compares the single-row rate with the previous build's, the two run
   alternately);
4. times primary-key lookups against full scans of the same table through
   the module (target: a lookup at least 100 times faster than a scan);
5. runs tools/jet-check on the file and counts the rows mdb-export reads.

The module is imported from the environment (pip install .) or from build/
(PYTHONPATH=build). Benchmarks are not tests: nothing here fails a build.
"""
import os
import pathlib
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "build"))
import access  # noqa: E402


def rate(count, seconds):
    return count / seconds if seconds > 0 else float("inf")


def timed(body):
    start = time.perf_counter()
    body()
    return time.perf_counter() - start


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    source = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT.parent / "shared" / "data" / "ace14-table1.accdb"
    table = sys.argv[3] if len(sys.argv) > 3 else "Table1"
    folder = pathlib.Path(tempfile.mkdtemp(prefix="write-bench-"))
    try:
        path = folder / source.name
        shutil.copyfile(source, path)
        path.chmod(0o644)

        first = 1000  # above the rows the file holds
        data = [(first + i, f"row {i:07d} of the write benchmark") for i in range(rows)]
        changed = [(f"changed {i:07d}", first + i) for i in range(0, rows, 10)]

        # 1. Inserts
        connection = access.connect(Database=str(path), autocommit=False)
        cursor = connection.cursor()

        def module_insert():
            cursor.executemany(f"INSERT INTO [{table}] (ID, Data) VALUES (?, ?)", data)
            connection.commit()

        ours = timed(module_insert)
        lite = sqlite3.connect(":memory:")
        lite.execute(f"CREATE TABLE [{table}] (ID INTEGER PRIMARY KEY, Data TEXT)")

        def sqlite_insert():
            lite.executemany(f"INSERT INTO [{table}] (ID, Data) VALUES (?, ?)", data)
            lite.commit()

        theirs = timed(sqlite_insert)
        print(f"insert {rows} rows: module {rate(rows, ours):,.0f} rows/s, sqlite3 {rate(rows, theirs):,.0f} rows/s, "
              f"ratio 1/{ours / theirs:.1f} (target 1/10 or better)")

        # 1b. The same rows into a table without indexes (jet4-query.mdb's
        # Table1, three Short Text columns): what the row road costs
        # without index maintenance.
        plain_source = ROOT.parent / "shared" / "data" / "jet4-query.mdb"
        if plain_source.exists():
            plain = folder / plain_source.name
            shutil.copyfile(plain_source, plain)
            plain.chmod(0o644)
            plain_rows = [(str(key), text, None) for key, text in data]
            c2 = access.connect(Database=str(plain), autocommit=False)
            cur2 = c2.cursor()

            def plain_insert():
                cur2.executemany("INSERT INTO Table1 (col1, col2, col3) VALUES (?, ?, ?)", plain_rows)
                c2.commit()

            seconds = timed(plain_insert)
            c2.close()
            lite2 = sqlite3.connect(":memory:")
            lite2.execute("CREATE TABLE Table1 (col1 TEXT, col2 TEXT, col3 TEXT)")
            seconds2 = timed(lambda: (lite2.executemany("INSERT INTO Table1 VALUES (?, ?, ?)", plain_rows),
                                      lite2.commit()))
            lite2.close()
            print(f"insert {rows} rows into a table without indexes: module {rate(rows, seconds):,.0f} rows/s, "
                  f"sqlite3 {rate(rows, seconds2):,.0f} rows/s, ratio 1/{seconds / seconds2:.1f}")

        # 2. Updates of 10%
        def module_update():
            cursor.executemany(f"UPDATE [{table}] SET Data = ? WHERE ID = ?", changed)
            connection.commit()

        def sqlite_update():
            lite.executemany(f"UPDATE [{table}] SET Data = ? WHERE ID = ?", changed)
            lite.commit()

        ours = timed(module_update)
        theirs = timed(sqlite_update)
        print(f"update {len(changed)} rows: module {rate(len(changed), ours):,.0f} rows/s, "
              f"sqlite3 {rate(len(changed), theirs):,.0f} rows/s, ratio 1/{ours / theirs:.1f} (target 1/20 or better)")
        connection.close()
        lite.close()

        # 3. Autocommit on: one statement, one commit.
        connection = access.connect(Database=str(path))
        cursor = connection.cursor()
        lite_path = folder / "bench.sqlite"
        lite = sqlite3.connect(str(lite_path), isolation_level=None)
        lite.execute(f"CREATE TABLE [{table}] (ID INTEGER PRIMARY KEY, Data TEXT)")
        bulk = 100_000
        base = first + rows
        insert_select = (f"INSERT INTO [{table}] (ID, Data) WITH RECURSIVE n(i) AS "
                         f"(SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {bulk - 1}) "
                         f"SELECT {base} + i, 'bulk ' || i FROM n")
        ours = timed(lambda: cursor.execute(insert_select))
        assert cursor.rowcount == bulk, cursor.rowcount
        theirs = timed(lambda: lite.execute(insert_select))
        print(f"autocommit INSERT ... SELECT of {bulk} rows (one commit): module {rate(bulk, ours):,.0f} rows/s, "
              f"sqlite3 file {rate(bulk, theirs):,.0f} rows/s, ratio 1/{ours / theirs:.1f} (no target)")

        single = 200
        next_id = base + bulk

        def single_rows(run, execute):
            start = next_id + run * single
            return timed(lambda: [execute(f"INSERT INTO [{table}] (ID, Data) VALUES (?, ?)", (start + i, f"single {i}"))
                                  for i in range(single)])

        runs = 5
        ours = sorted(single_rows(r, cursor.execute) for r in range(runs))[runs // 2]
        theirs = sorted(single_rows(r, lite.execute) for r in range(runs))[runs // 2]
        print(f"autocommit single-row INSERT, {single} rows a run, median of {runs}: "
              f"module {rate(single, ours):,.0f} rows/s, sqlite3 file {rate(single, theirs):,.0f} rows/s, "
              f"ratio 1/{ours / theirs:.1f} (no target)")
        lite.close()

        # 4. Lookup by primary key against a full scan (the file is warm).
        cursor.execute(f"SELECT count(*) FROM [{table}]")
        total = cursor.fetchone()[0]
        keys = [first + (i * 7919) % rows for i in range(200)]

        def lookups():
            for key in keys:
                cursor.execute(f"SELECT Data FROM [{table}] WHERE ID = ?", (key,))
                assert len(cursor.fetchall()) == 1

        def scans():
            for _ in range(3):
                cursor.execute(f"SELECT count(*) FROM [{table}] WHERE Data = 'absent'")
                assert cursor.fetchone() == (0,)

        lookup = timed(lookups) / len(keys)
        scan = timed(scans) / 3
        print(f"{total} rows: primary-key lookup {lookup * 1e6:,.0f} us, full scan {scan * 1e3:,.0f} ms, "
              f"lookup {scan / lookup:,.0f} times faster (target 100)")
        connection.close()

        # 5. The file as the checker and mdbtools see it.
        checker = ROOT / "build" / "tools" / "jet-check"
        if checker.exists():
            r = subprocess.run([str(checker), str(path)], capture_output=True, text=True)
            print(f"jet-check: exit {r.returncode}")
            for line in r.stdout.splitlines():
                if f'"table": "{table}"' in line or '"errors": []' not in line:
                    print("  " + line[:300])
        if shutil.which("mdb-export"):
            r = subprocess.run(["mdb-export", str(path), table], capture_output=True)
            exported = r.stdout.count(b"\n") - 1
            print(f"mdb-export: {exported} rows (expected {total}), exit {r.returncode}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
