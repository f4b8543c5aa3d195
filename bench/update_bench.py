#!/usr/bin/env python3
"""Wide UPDATEs over scattered rows through the module against Python's
sqlite3 on a file.

    python3 bench/update_bench.py [--cache DIR] [--only NAME...]

--only takes the names below.

    orders    Northwind's Orders filled to 200,000 rows: OrderDate a minute
              apart in random order, ShipVia 1-3, ShipPostalCode 'P%06d' at
              random (indexed), ShipName left Null (the rows grow):
                  UPDATE Orders SET ShipName = ?
                  WHERE OrderDate >= ? AND OrderDate < ?
              over 10%, 50% and 90% of the dates, the same by a
              ShipPostalCode range, and every row (no WHERE); target 4x.
    lengthen  ace14-table1.accdb filled to 1,000,000 and 3,000,000 rows as
              shape_bench.py fills it:
                  UPDATE Table1 SET Data = Data || 'x'
                  WHERE ID BETWEEN ? AND ?
              over 10% of the keys; target 5x.
    delete    the Orders above: DELETE FROM Orders WHERE ShipPostalCode
              LIKE 'P1%' (about a tenth of the rows, by a scan).
    shuffled  ace14-table1.accdb filled with 200,000 rows whose keys were
              inserted in random order (executemany, one transaction):
                  UPDATE Table1 SET Data = 'fixed text value'
                  UPDATE Table1 SET Data = Data || 'x'
              every row; target 5x.

Each run writes a fresh copy of both files (copied outside the time): the
CPU time of the statement and its commit, run alternately, the median of
three runs, the ratio module / sqlite3, with the machine's load average
(one minute) while they ran. The rows changed are counted on both sides and
the table compared afterwards. ACCESS_BUILD_DIR runs another build's module
(a baseline). Benchmarks are not tests: nothing here fails a build.
"""
import datetime
import random
import shutil
import sqlite3
import statistics
import time

import range_bench
import shape_bench
from shape_bench import access, built

ORDER_ROWS = 200_000
LENGTHEN_ROWS = (1_000_000, 3_000_000)
RUNS = 3


def build_orders(folder, rows):
    """Orders filled to `rows` rows, dates a minute apart in random order, codes at random; both files."""
    pick = random.Random(20261217)

    def make(added):
        minutes = list(range(added))
        pick.shuffle(minutes)
        return [(range_bench.ORDERS_START + datetime.timedelta(minutes=m), pick.randint(1, 3),
                 f"P{pick.randrange(1_000_000):06d}") for m in minutes]

    path, lite_path = shape_bench.fill_orders(folder / "orders-nulls.mdb", rows,
                                              ["OrderDate", "ShipVia", "ShipPostalCode"], make,
                                              types={"ShipVia": "INTEGER"}, indexes=["ShipPostalCode"])
    # The twin's ShipName: Null as in the added rows, Northwind's own names in its 830.
    connection = access.connect(Database=str(path), ReadOnly=True)
    names = [tuple(r) for r in connection.cursor().execute("SELECT ShipName, OrderID FROM Orders "
                                                           "WHERE ShipName IS NOT NULL").fetchall()]
    connection.close()
    lite = sqlite3.connect(lite_path)
    lite.execute("ALTER TABLE Orders ADD COLUMN ShipName TEXT")
    lite.executemany("UPDATE Orders SET ShipName = ? WHERE OrderID = ?", names)
    lite.commit()
    lite.close()
    return path, lite_path


def written(source, work, connect, sql, params):
    """The statement and its commit on a fresh copy of the source: the connection, its cursor, the rows the
    statement counted and the CPU time."""
    shutil.copyfile(source, work)
    connection = connect(work)
    cursor = connection.cursor()
    start = time.process_time()
    cursor.execute(sql, params)
    count = cursor.rowcount
    connection.commit()
    return connection, cursor, count, time.process_time() - start


def timed_write(path, lite_path, folder, sql, params, lite_sql, lite_params, table_sql):
    """Both sides run the statement on fresh copies, alternately: their CPU times, whether the counts and the
    tables agreed, the loads seen."""
    times = [[], []]
    agreed = True
    loads = []
    work, lite_work = folder / f"work{path.suffix}", folder / "work.sqlite"
    for _ in range(RUNS):
        connection, cursor, count, took = written(
            path, work, lambda p: access.connect(Database=str(p), autocommit=False), sql, params)
        times[0].append(took)
        lite, lite_cursor, lite_count, took = written(lite_path, lite_work, shape_bench.lite_connect, lite_sql,
                                                      lite_params)
        times[1].append(took)
        loads.append(range_bench.load())
        agreed = agreed and count == lite_count and \
            range_bench.as_text(cursor.execute(table_sql).fetchall()) == lite_cursor.execute(table_sql).fetchall()
        connection.close()
        lite.close()
    return times[0], times[1], agreed, loads


def orders(folder, cache):
    path, lite_path = built(cache, folder, ORDER_ROWS, build_orders, ("orders-nulls.mdb", "orders-nulls.sqlite"))
    print(f"Orders of {ORDER_ROWS:,} rows, dates and codes at random; CPU time of the UPDATE and its commit on a "
          f"fresh copy, median of {RUNS}, run alternately", flush=True)
    added = ORDER_ROWS - 830
    table_sql = "SELECT OrderID, ShipName FROM Orders ORDER BY OrderID"
    for share in (0.1, 0.5, 0.9):
        low = range_bench.ORDERS_START + datetime.timedelta(minutes=int(added * (0.5 - share / 2)))
        high = low + datetime.timedelta(minutes=int(added * share))
        sql = "UPDATE Orders SET ShipName = ? WHERE OrderDate >= ? AND OrderDate < ?"
        name = f"by date {share:.0%}"
        report(f"SET ShipName WHERE OrderDate, {share:.0%}", 4,
               *timed_write(path, lite_path, folder, sql, (name, low, high), sql,
                            (name, shape_bench.date_text(low), shape_bench.date_text(high)), table_sql))
    for share in (0.1, 0.5, 0.9):
        low = f"P{int(500_000 - share * 500_000):06d}"
        high = f"P{int(500_000 + share * 500_000):06d}"
        sql = "UPDATE Orders SET ShipName = ? WHERE ShipPostalCode >= ? AND ShipPostalCode < ?"
        name = f"by code {share:.0%}"
        report(f"SET ShipName WHERE ShipPostalCode, {share:.0%}", 4,
               *timed_write(path, lite_path, folder, sql, (name, low, high), sql, (name, low, high), table_sql))
    sql = "UPDATE Orders SET ShipName = ?"
    report("SET ShipName, every row", 4,
           *timed_write(path, lite_path, folder, sql, ("every row",), sql, ("every row",), table_sql))


def deletes(folder, cache):
    path, lite_path = built(cache, folder, ORDER_ROWS, build_orders, ("orders-nulls.mdb", "orders-nulls.sqlite"))
    print(f"Orders of {ORDER_ROWS:,} rows; CPU time of the DELETE and its commit on a fresh copy, median of {RUNS}, "
          "run alternately", flush=True)
    sql = "DELETE FROM Orders WHERE ShipPostalCode LIKE 'P1%'"
    report("DELETE WHERE ShipPostalCode LIKE 'P1%'", None,
           *timed_write(path, lite_path, folder, sql, (), sql, (), "SELECT OrderID FROM Orders ORDER BY OrderID"))


def lengthen(folder, cache):
    for rows in LENGTHEN_ROWS:
        path, lite_path = built(cache, folder, rows)
        print(f"Table1 of {rows:,} rows; CPU time of the UPDATE and its commit on a fresh copy, median of {RUNS}, "
              "run alternately", flush=True)
        low = shape_bench.FIRST + rows // 2
        high = low + rows // 10 - 1
        sql = "UPDATE Table1 SET Data = Data || 'x' WHERE ID BETWEEN ? AND ?"
        report("SET Data = Data || 'x', 10% of the keys", 5,
               *timed_write(path, lite_path, folder, sql, (low, high), sql, (low, high),
                            "SELECT ID, Data FROM Table1 ORDER BY ID"))


SHUFFLED_ROWS = 200_000
SHUFFLED_UPDATES = ("UPDATE Table1 SET Data = 'fixed text value'", "UPDATE Table1 SET Data = Data || 'x'")


def build_shuffled(folder, rows):
    """Table1 of `rows` more rows whose keys were inserted in random order; the module's file and sqlite3's."""
    keys = list(range(shape_bench.FIRST, shape_bench.FIRST + rows))
    random.Random(20261216).shuffle(keys)
    return shape_bench.table1_holding(folder, "table1-shuffled", [(k, f"row {k} inserted at random") for k in keys])


def shuffled(folder, cache):
    path, lite_path = built(cache, folder, SHUFFLED_ROWS, build_shuffled,
                            ("table1-shuffled.accdb", "table1-shuffled.sqlite"))
    print(f"Table1 of {SHUFFLED_ROWS:,} rows, keys inserted in random order; CPU time of the UPDATE and its commit "
          f"on a fresh copy, median of {RUNS}, run alternately", flush=True)
    for sql in SHUFFLED_UPDATES:
        report(sql.replace("UPDATE Table1 ", ""), 5,
               *timed_write(path, lite_path, folder, sql, (), sql, (), "SELECT ID, Data FROM Table1 ORDER BY ID"))


def report(label, target, ours, theirs, agreed, loads):
    range_bench.report(label, target, ours, theirs, agreed, loads)
    print(f"    (module runs {', '.join(f'{t * 1e3:.0f}' for t in ours)} ms; median "
          f"{statistics.median(ours) * 1e3:.0f})", flush=True)


def main():
    shape_bench.run_named("update-bench-", (("orders", orders), ("lengthen", lengthen), ("delete", deletes),
                                                ("shuffled", shuffled)))


if __name__ == "__main__":
    main()
