#!/usr/bin/env python3
"""Range plans, the probing join and a working connection's range UPDATE
through the module against Python's sqlite3.

    python3 bench/range_bench.py [ROWS...] [--cache DIR] [--only NAME...]
                    (default: 200000 1000000 3000000 rows for 'ranges',
                     1000000 for 'loading')

--only takes the names below; for 'loading' also its parts 'join' and
'update' (--only loading join: the loads and the joins, no updates).

    ranges    Northwind's Orders (a copy of ../shared/data/jet3-northwind.mdb,
              indexes on OrderDate, EmployeeID and ShipVia among others)
              filled to ROWS rows by executemany: dates a minute apart in
              random order, EmployeeID 1-9, ShipVia 1-3 and a ShipName at
              random; against an sqlite3 file of the same rows with indexes
              on OrderDate, EmployeeID and ShipVia. A two-sided date range
              (1% of the dates x10, 50% once) by datetime parameters:
                  GROUP BY ShipVia      count(*), max(ShipName)
                  GROUP BY EmployeeID   count(*), max(ShipName)
                  ORDER BY ShipVia      ShipVia, ShipName
              Each also in the two plans the planner chooses between, forced
              by the SQL (an expression is no constraint nor an order the
              virtual table is offered): the date range with a sort
              ("+ShipVia" in the GROUP BY or ORDER BY) and the ordered walk
              of the other index ("+OrderDate" in the WHERE); the plan the
              planner chose (EXPLAIN QUERY PLAN) is printed beside them.

    loading   ace14-table1.accdb (ID Long Integer primary key, Data Short
              Text) loaded in one connection by executemany of ROWS rows
              (1000 + i, 'row %d' % i) and one commit, then in that
              connection:
                  join     SELECT COUNT(*), SUM(length(b.Data)) FROM Table1 a
                           JOIN Table1 b ON b.ID = a.ID + 1 WHERE a.ID >= 6000
                           AND a.ID < 16000
                  update   UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ?
                           over 100,000 keys, three times with a new short
                           text each time, each committed
              and the same in a fresh connection on the same file (the
              join in five fresh connections one after the other, the
              median of them); sqlite3 the same way in its own loading
              connection.

CPU time of each side, run alternately, the median of three runs; the ratio
is module / sqlite3, printed with the machine's load average (one minute)
when it ran. Answers are compared every run: the groups as sets, the ordered
rows as their sequence of ShipVia and as sorted rows, the join's tuple, and
after the updates every row of both tables. tools/jet-check (when built)
checks the module's file after the updates. Benchmarks are not tests:
nothing here fails a build.
"""
import datetime
import os
import pathlib
import random
import shutil
import statistics
import sys
import tempfile
import time

import shape_bench
from shape_bench import access, built

ORDERS_START = datetime.datetime(2000, 1, 1)
FIRST = 1000
RUNS = 3
FRESH_JOINS = 5


def load():
    return os.getloadavg()[0]


def report(label, target, ours, theirs, correct, loads, other="sqlite3"):
    """One line: the medians of both sides (the other side named `other`), their ratio against the target, the
    load while they ran."""
    ours, theirs = statistics.median(ours), statistics.median(theirs)
    ratio = ours / theirs if theirs > 0 else float("inf")
    mark = "" if target is None else ("ok" if ratio <= target else "OVER")
    goal = "" if target is None else f"(target <= {target}x) "
    wrong = "" if correct else "  ANSWERS DIFFER"
    print(f"  {label:<46} module {ours * 1e3:9.2f} ms  {other} {theirs * 1e3:9.2f} ms  {ratio:7.2f}x "
          f"{goal}{mark}  load {max(loads):.1f}{wrong}", flush=True)


def alternately(ours, theirs, same, runs=RUNS):
    """Both bodies run one after the other `runs` times: their CPU times, whether every run's answers agreed
    (same(ours, theirs)), the load averages seen."""
    times = [[], []]
    agreed = True
    loads = []
    for _ in range(runs):
        answers = []
        for side, body in enumerate((ours, theirs)):
            start = time.process_time()
            answers.append(body())
            times[side].append(time.process_time() - start)
        agreed = agreed and same(*answers)
        loads.append(load())
    return times[0], times[1], agreed, loads


def build_orders(folder, rows):
    """Orders filled to `rows` rows, dates a minute apart in random order; the module's file and sqlite3's."""
    pick = random.Random(20261216)

    def make(added):
        minutes = list(range(added))
        pick.shuffle(minutes)
        return [(ORDERS_START + datetime.timedelta(minutes=m), pick.randint(1, 9), pick.randint(1, 3),
                 f"ship {pick.randrange(100000):05d}") for m in minutes]

    return shape_bench.fill_orders(folder / "orders-ranges.mdb", rows,
                                   ["OrderDate", "EmployeeID", "ShipVia", "ShipName"], make,
                                   types={"EmployeeID": "INTEGER", "ShipVia": "INTEGER"},
                                   indexes=["EmployeeID", "ShipVia"])


def as_text(rows):
    return [tuple(shape_bench.date_text(v) if isinstance(v, datetime.datetime) else v for v in row)
            for row in rows]


SHAPES = [
    ("GROUP BY ShipVia",
     "SELECT ShipVia, count(*), max(ShipName) FROM Orders WHERE {d} >= ? AND {d} < ? GROUP BY {g}", "ShipVia"),
    ("GROUP BY EmployeeID",
     "SELECT EmployeeID, count(*), max(ShipName) FROM Orders WHERE {d} >= ? AND {d} < ? GROUP BY {g}",
     "EmployeeID"),
    ("ORDER BY ShipVia",
     "SELECT ShipVia, ShipName FROM Orders WHERE {d} >= ? AND {d} < ? ORDER BY {g}", "ShipVia"),
]


def same_answer(grouped):
    """The answers of a shape compared: groups as sets; ordered rows by their order column's sequence and as
    sorted rows."""
    if grouped:
        return lambda a, b: sorted(a) == sorted(b)
    return lambda a, b: [r[0] for r in a] == [r[0] for r in b] and sorted(a) == sorted(b)


def chosen_plan(cursor, sql, params):
    cursor.execute("EXPLAIN QUERY PLAN " + sql, params)
    plan = " ".join(row[3] for row in cursor.fetchall())
    index = plan.split(";")[-1].strip() if ";" in plan else plan
    return ("sort" if "TEMP B-TREE" in plan else "no sort") + ", " + index.split(")")[0]


def range_shapes(folder, cache, rows):
    path, lite_path = built(cache, folder, rows, build_orders, ("orders-ranges.mdb", "orders-ranges.sqlite"))
    print(f"Orders of {rows:,} rows, dates a minute apart in random order; CPU time, median of {RUNS}, "
          "run alternately", flush=True)
    connection, cursor, lite, lite_cursor = shape_bench.open_both(path, lite_path)
    cursor.execute("SELECT count(*) FROM Orders")
    added = cursor.fetchone()[0] - 830
    for share, target in ((0.01, 2), (0.5, None)):
        low = ORDERS_START + datetime.timedelta(minutes=int(added * (0.5 - share / 2)))
        high = low + datetime.timedelta(minutes=int(added * share))
        repeats = 10 if share < 0.1 else 1
        params, lite_params = (low, high), (shape_bench.date_text(low), shape_bench.date_text(high))
        for name, template, group in SHAPES:
            same = same_answer("GROUP BY" in name)
            forms = [("chosen", template.format(d="OrderDate", g=group), target),
                     ("range and sort", template.format(d="OrderDate", g="+" + group), None),
                     ("walk of the other index", template.format(d="+OrderDate", g=group), None)]
            for form, sql, goal in forms:
                lite_sql = template.format(d="OrderDate", g=group)
                ours, theirs, agreed, loads = alternately(
                    lambda: [as_text(cursor.execute(sql, params).fetchall()) for _ in range(repeats)][-1],
                    lambda: [lite_cursor.execute(lite_sql, lite_params).fetchall() for _ in range(repeats)][-1],
                    same)
                label = f"{share:.0%} {name} x{repeats}"
                if form == "chosen":
                    label += f" [{chosen_plan(cursor, sql, params)}]"
                else:
                    label = f"  forced: {form}"
                report(label, goal, ours, theirs, agreed, loads)
    connection.close()
    lite.close()


JOIN_SQL = ("SELECT COUNT(*), SUM(length(b.Data)) FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 1 "
            "WHERE a.ID >= 6000 AND a.ID < 16000")
UPDATE_SQL = "UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ?"
UPDATE_KEYS = 100_000
PASSES = 3


def loading_run(folder, rows, side, existing, parts):
    """One run on one side ("module" or "sqlite3"): the load, then those of the join and the updates that
    `parts` names in the loading connection and in a fresh one; CPU seconds of each and the answers."""
    path, connect = shape_bench.loading_file(folder, side)
    connection = connect()
    cursor = connection.cursor()
    data = [(FIRST + i, "row %d" % i) for i in range(rows)]
    if side != "module":
        cursor.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
        data = existing + data
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data)
    connection.commit()
    del data
    low = FIRST + rows // 2
    times, answers = {}, {}
    for conn_name in ("loading", "fresh"):
        # A fresh connection's first join is one short statement: it is
        # timed in FRESH_JOINS connections opened one after the other, and
        # the run gives their median.
        joins = []
        for _ in range(FRESH_JOINS if conn_name == "fresh" and "join" in parts else 1):
            if conn_name == "fresh":
                connection.close()
                connection = connect()
                cursor = connection.cursor()
            if "join" in parts:
                t = time.process_time()
                answers[conn_name, "join"] = tuple(cursor.execute(JOIN_SQL).fetchone())
                joins.append(time.process_time() - t)
        if joins:
            times[conn_name, "join"] = statistics.median(joins)
        if "update" not in parts:
            continue
        t = time.process_time()
        for n in range(PASSES):
            cursor.execute(UPDATE_SQL, (f"{conn_name} {n}", low, low + UPDATE_KEYS))
            connection.commit()
        times[conn_name, "update"] = (time.process_time() - t) / PASSES
        answers[conn_name, "update"] = shape_bench.all_rows(cursor)
    connection.close()
    shape_bench.end_loading(side, path)
    return times, answers


def loading(folder, rows, parts):
    existing = shape_bench.shipped_rows()
    print(f"Table1 loaded with {rows:,} rows of short texts; CPU time, median of {RUNS}, run alternately",
          flush=True)
    times = {"module": [], "sqlite3": []}
    agreed = {}
    loads = []
    for _ in range(RUNS):
        answers = {}
        for side in times:
            run_times, answers[side] = loading_run(folder, rows, side, existing, parts)
            times[side].append(run_times)
        for key in answers["module"]:
            agreed[key] = agreed.get(key, True) and answers["module"][key] == answers["sqlite3"][key]
        loads.append(load())
    for key, label, target in ((("loading", "join"), "join probing the key, loading conn.", 4),
                               (("fresh", "join"), "join probing the key, fresh conn.", 4),
                               (("loading", "update"), "UPDATE 100,000 keys (each pass), loading conn.", 5),
                               (("fresh", "update"), "UPDATE 100,000 keys (each pass), fresh conn.", 5)):
        if key[1] not in parts:
            continue
        report(label, target, [t[key] for t in times["module"]], [t[key] for t in times["sqlite3"]], agreed[key],
               loads)


def main():
    sizes, only, cache = shape_bench.arguments(sys.argv[1:])
    folder = pathlib.Path(tempfile.mkdtemp(prefix="range-bench-"))
    try:
        if not only or "ranges" in only:
            for rows in sizes or [200_000, 1_000_000, 3_000_000]:
                range_shapes(folder, cache, rows)
        if not only or "loading" in only:
            parts = {"join", "update"} & only or {"join", "update"}
            for rows in sizes or [1_000_000]:
                loading(folder, rows, parts)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
