#!/usr/bin/env python3
"""Access's text order and probing joins through the module against
Python's sqlite3.

    python3 bench/order_bench.py [--cache DIR] [--only NAME...]

--only takes the names below.

    sort      Northwind's Orders filled to 100,000 rows as range_bench.py
              fills them (a ShipName 'ship NNNNN' at random):
                  SELECT ShipName FROM Orders ORDER BY ShipName COLLATE ACCESS
              against the same ORDER BY ShipName (BINARY) in the module
              (target: 1.5x), and sqlite3's ORDER BY ShipName beside it.
    ranges    Orders filled to 1,000,000 rows, ShipPostalCode 'P%06d' at
              random (its index is Northwind's): the rows of 1% and 10% of
              the codes in Access's order,
                  SELECT ShipPostalCode, OrderID FROM Orders
                  WHERE ShipPostalCode >= ? COLLATE ACCESS
                    AND ShipPostalCode < ? COLLATE ACCESS
                  ORDER BY ShipPostalCode COLLATE ACCESS, OrderID
              against sqlite3 (an index on ShipPostalCode, the same without
              COLLATE ACCESS: the codes order alike in both); target 4x.
    joins     ace14-table1.accdb with 200,000 rows of even keys 1000 + 2i
              (Data 'row i'), a join probing the key for each of 20,000
              rows of a key range:
                  jump  b.ID = 1000 + ((a.ID * 7919) % 400000): keys at
                        random, half of them found
                  miss  b.ID = a.ID + 1: every probe misses
                  next  b.ID = a.ID + 2: keys moving forward
              SELECT COUNT(*), SUM(length(b.Data)), MIN(b.ID), MAX(b.ID);
              target 3x, against sqlite3 on its file and holding the same
              rows in memory.

CPU time of each side, run alternately, the median of three runs, the ratio
module / the other with the machine's load average (one minute) while they
ran. Answers are compared every run. ACCESS_BUILD_DIR runs another build's
module (a baseline). Benchmarks are not tests: nothing here fails a build.
"""
import random
import sqlite3

import range_bench
import shape_bench
from range_bench import alternately, report
from shape_bench import built

SORT_ROWS = 100_000
RANGE_ROWS = 1_000_000
JOIN_ROWS = 200_000


def sort_shape(folder, cache):
    path, lite_path = built(cache, folder, SORT_ROWS, range_bench.build_orders,
                            ("orders-ranges.mdb", "orders-ranges.sqlite"))
    connection, cursor, lite, lite_cursor = shape_bench.open_both(path, lite_path)
    print(f"Orders of {SORT_ROWS:,} rows; CPU time, median of {range_bench.RUNS}, run alternately", flush=True)

    def names(c, collate):
        return [r[0] for r in c.execute(f"SELECT ShipName FROM Orders ORDER BY ShipName{collate}").fetchall()]

    def same(access_order, binary_order):
        # The same names; those the rows added hold ('ship NNNNN') order
        # alike in both orders, Northwind's own by letters first, then
        # accents, then case.
        added = [n for n in access_order if n.startswith("ship ")]
        return sorted(access_order) == sorted(binary_order) and added == sorted(added)

    ours, binary, agreed, loads = alternately(lambda: names(cursor, " COLLATE ACCESS"),
                                              lambda: names(cursor, ""), same)
    report("ORDER BY ShipName COLLATE ACCESS / BINARY", 1.5, ours, binary, agreed, loads)
    ours, theirs, agreed, loads = alternately(lambda: names(cursor, " COLLATE ACCESS"),
                                              lambda: names(lite_cursor, ""), same)
    report("ORDER BY ShipName COLLATE ACCESS / sqlite3", None, ours, theirs, agreed, loads)
    connection.close()
    lite.close()


def build_codes(folder, rows):
    """Orders filled to `rows` rows with a ShipPostalCode 'P%06d' at random; the module's file and sqlite3's."""
    pick = random.Random(20261215)

    def make(added):
        return [(range_bench.ORDERS_START, pick.randint(1, 3), f"P{pick.randrange(1_000_000):06d}")
                for _ in range(added)]

    return shape_bench.fill_orders(folder / "orders-codes.mdb", rows, ["OrderDate", "ShipVia", "ShipPostalCode"],
                                   make, types={"ShipVia": "INTEGER"}, indexes=["ShipPostalCode"])


RANGE_SQL = ("SELECT ShipPostalCode, OrderID FROM Orders WHERE ShipPostalCode >= ?{c} AND ShipPostalCode < ?{c} "
             "ORDER BY ShipPostalCode{c}, OrderID")


def range_shapes(folder, cache):
    path, lite_path = built(cache, folder, RANGE_ROWS, build_codes, ("orders-codes.mdb", "orders-codes.sqlite"))
    connection, cursor, lite, lite_cursor = shape_bench.open_both(path, lite_path)
    print(f"Orders of {RANGE_ROWS:,} rows, ShipPostalCode at random; CPU time, median of {range_bench.RUNS}, "
          "run alternately", flush=True)
    for share in (0.01, 0.1):
        low = f"P{int(500_000 - share * 500_000):06d}"
        high = f"P{int(500_000 + share * 500_000):06d}"
        sql, lite_sql = RANGE_SQL.format(c=" COLLATE ACCESS"), RANGE_SQL.format(c="")
        ours, theirs, agreed, loads = alternately(lambda: [tuple(r) for r in cursor.execute(sql, (low, high))],
                                                  lambda: lite_cursor.execute(lite_sql, (low, high)).fetchall(),
                                                  lambda a, b: a == b)
        report(f"{share:.0%} of the codes in Access's order", 4, ours, theirs, agreed, loads)
    connection.close()
    lite.close()


def build_even(folder, rows):
    """Table1 of `rows` rows of even keys 1000 + 2i; the module's file and sqlite3's."""
    return shape_bench.table1_holding(folder, "table1-even",
                                      [(shape_bench.FIRST + 2 * i, "row %d" % i) for i in range(rows)])


JOIN_SQL = ("SELECT COUNT(*), SUM(length(b.Data)), MIN(b.ID), MAX(b.ID) FROM Table1 a JOIN Table1 b ON b.ID = {on} "
            "WHERE a.ID >= 6000 AND a.ID < 46000")
JOINS = [("jump", "1000 + ((a.ID * 7919) % 400000)"), ("miss", "a.ID + 1"), ("next", "a.ID + 2")]


def joins(folder, cache):
    path, lite_path = built(cache, folder, JOIN_ROWS, build_even, ("table1-even.accdb", "table1-even.sqlite"))
    connection, cursor, lite, lite_cursor = shape_bench.open_both(path, lite_path)
    print(f"Table1 of {JOIN_ROWS:,} even keys; CPU time, median of {range_bench.RUNS}, run alternately",
          flush=True)
    # Against sqlite3 on its file, then holding the same rows in memory (no
    # read of its file at all).
    memory = sqlite3.connect(":memory:")
    lite.backup(memory)
    for suffix, other in (("", lite_cursor), (" / in memory", memory.cursor())):
        for name, on in JOINS:
            sql = JOIN_SQL.format(on=on)
            ours, theirs, agreed, loads = alternately(lambda: tuple(cursor.execute(sql).fetchone()),
                                                      lambda: tuple(other.execute(sql).fetchone()),
                                                      lambda a, b: a == b)
            report(f"join probing the key: {name}{suffix}", 3, ours, theirs, agreed, loads)
    memory.close()
    connection.close()
    lite.close()


PLAN_ROWS = 1_000_000
PLAN_SQL = "SELECT ShipVia, count(*), max(ShipName) FROM Orders WHERE {d} >= {lo} AND {d} < {hi} GROUP BY {g}"


def plans(folder, cache):
    path, lite_path = built(cache, folder, PLAN_ROWS, range_bench.build_orders,
                            ("orders-ranges.mdb", "orders-ranges.sqlite"))
    connection, cursor, lite, lite_cursor = shape_bench.open_both(path, lite_path)
    print(f"Orders of {PLAN_ROWS:,} rows, dates a minute apart in random order; the plan chosen against the best "
          f"forced one; CPU time, median of {range_bench.RUNS}, run alternately", flush=True)
    cursor.execute("SELECT count(*) FROM Orders")
    added = cursor.fetchone()[0] - 830
    for share in (0.05, 0.2, 0.5, 0.9):
        low = range_bench.ORDERS_START + range_bench.datetime.timedelta(minutes=int(added * (0.5 - share / 2)))
        high = low + range_bench.datetime.timedelta(minutes=int(added * share))
        texts = (shape_bench.date_text(low), shape_bench.date_text(high))
        for bounds in ("literal", "parameter"):
            if bounds == "literal":
                lo, hi, params = f"'{texts[0]}'", f"'{texts[1]}'", ()
            else:
                lo, hi, params = "?", "?", (low, high)
            forms = {name: PLAN_SQL.format(d=d, g=g, lo=lo, hi=hi)
                     for name, d, g in (("chosen", "OrderDate", "ShipVia"), ("range and sort", "OrderDate", "+ShipVia"),
                                        ("walk or scan", "+OrderDate", "ShipVia"))}
            times = {}
            for name, sql in forms.items():
                if name == "chosen":
                    continue
                ours, chosen, agreed, loads = alternately(
                    lambda: sorted(range_bench.as_text(cursor.execute(sql, params).fetchall())),
                    lambda: sorted(range_bench.as_text(cursor.execute(forms["chosen"], params).fetchall())),
                    lambda a, b: a == b)
                times[name] = ours
                times.setdefault("chosen", []).extend(chosen)
            best = min(("range and sort", "walk or scan"), key=lambda n: range_bench.statistics.median(times[n]))
            plan = range_bench.chosen_plan(cursor, forms["chosen"], params)
            lite_sql = PLAN_SQL.format(d="OrderDate", g="ShipVia", lo="?", hi="?")
            same = sorted(range_bench.as_text(cursor.execute(forms["chosen"], params).fetchall())) == \
                sorted(lite_cursor.execute(lite_sql, texts).fetchall())
            report(f"{share:.0%} {bounds} [{plan}] / best forced ({best})", 1.1, times["chosen"], times[best],
                   agreed and same, loads)
    connection.close()
    lite.close()


def main():
    shape_bench.run_named("order-bench-", (("sort", sort_shape), ("ranges", range_shapes), ("joins", joins), ("plans", plans)))


if __name__ == "__main__":
    main()
