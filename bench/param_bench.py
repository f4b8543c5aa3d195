#!/usr/bin/env python3
"""Binding many parameters: one query with N placeholders through the module
and through sqlite3.

    python3 bench/param_bench.py [COUNTS...]     (default: 10000 20000 40000 100000)

For every count N, times `SELECT COUNT(*) FROM Orders WHERE OrderID IN
(?, ?, ...)` with N parameters on ../shared/data/jet3-northwind.mdb and the
same statement on an sqlite3 table of the same order ids, and prints the
module's time, sqlite3's, and the growth from the count before (a time that
doubles with the count is linear; one that grows four times, quadratic).
Times are the best of three runs. Benchmarks are not tests: nothing here
fails a build.

The module is imported from build/ when it is there, else from the
environment (pip install .).
"""
import pathlib
import sqlite3
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "build"))
import access  # noqa: E402
from query_bench import best_of  # noqa: E402

DATA = ROOT.parent / "shared" / "data"
SQL = "SELECT COUNT(*) FROM Orders WHERE OrderID IN ({})"


def run(cursor, count):
    cursor.execute(SQL.format(", ".join("?" * count)), list(range(10000, 10000 + count)))
    return cursor.fetchall()


def main(counts):
    connection = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT OrderID FROM Orders")
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY)")
    lite.executemany("INSERT INTO Orders VALUES (?)", cursor.fetchall())
    lite_cursor = lite.cursor()
    before = None
    for count in counts:
        ours, a = best_of(3, lambda: run(cursor, count))
        theirs, b = best_of(3, lambda: run(lite_cursor, count))
        growth = f"{ours / before[1]:5.2f}x for {count / before[0]:.1f}x the parameters" if before else ""
        print(f"  {count:>7,} parameters  module {ours * 1e3:9.1f} ms  sqlite3 {theirs * 1e3:8.1f} ms  "
              f"{ours / theirs:6.1f}x  {growth}{'' if a == b else '  ANSWERS DIFFER'}")
        before = (count, ours)
    connection.close()


if __name__ == "__main__":
    main([int(a) for a in sys.argv[1:]] or [10000, 20000, 40000, 100000])
