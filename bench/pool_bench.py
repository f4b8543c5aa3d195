#!/usr/bin/env python3
"""Connect plus a first query, pooled against unpooled, in one run.

    python3 bench/pool_bench.py [FILE [ROUNDS]]

Times ROUNDS rounds (default 200) of connect, SELECT COUNT(*) FROM Shippers,
fetch and close on FILE (default ../shared/data/jet3-northwind.mdb, opened
read-only), first with pooling off, then with connection_pool.enabled, and
prints both times per round and their ratio (the aim: pooled at least 10x
faster).

The module is imported from the environment (pip install .) or from build/
(PYTHONPATH=build).
"""
import pathlib
import sys
import time

import access

ROOT = pathlib.Path(__file__).resolve().parents[1]


def rounds(path, count):
    start = time.perf_counter()
    for _ in range(count):
        connection = access.connect(Database=str(path), ReadOnly=True)
        cursor = connection.cursor()
        cursor.execute("SELECT COUNT(*) FROM Shippers")
        cursor.fetchall()
        connection.close()
    return (time.perf_counter() - start) / count


def main():
    path = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT.parent / "shared" / "data" / "jet3-northwind.mdb"
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    access.connection_pool.enabled = False
    unpooled = rounds(path, count)
    access.connection_pool.enabled = True
    rounds(path, 1)  # the pool's first connection
    pooled = rounds(path, count)
    print(f"unpooled: {unpooled * 1e3:.3f} ms per connect and first query")
    print(f"pooled:   {pooled * 1e3:.3f} ms per connect and first query")
    print(f"pooled is {unpooled / pooled:.1f}x faster")


if __name__ == "__main__":
    main()
