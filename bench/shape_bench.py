#!/usr/bin/env python3
"""Plan and write shapes through the module against Python's sqlite3.

    python3 bench/shape_bench.py [ROWS...] [--cache DIR] [--only NAME...]
                                                     (default: 1000000 rows)

Builds Table1 of ROWS rows through the module (a copy of
../shared/data/ace14-table1.accdb: ID Long Integer primary key, Data Short
Text; executemany in one transaction) and an sqlite3 file holding the same
rows (default journal, synchronous=FULL), then times on both, in this
process, CPU time, best of three:

    desc      SELECT ID, Data ... ORDER BY ID DESC LIMIT 10 (x100)
    join      10,000 rows of a key range joined with the next key
              (JOIN Table1 b ON b.ID = a.ID + 1): 10,000 probes of the key,
              in two forms: the joined rows fetched into Python, and
              COUNT(*), SUM(length(b.Data)) of them answered in SQL only
    delete    DELETE ... WHERE ID >= ? AND ID < ? (10% of the rows), one
              commit, on a fresh copy of both files for every run
    update    UPDATE ... SET Data = ? WHERE ID >= ? AND ID < ? (10%), the
              same way
    updatework  the same UPDATE and commit three times in one connection
              that keeps working (one copy of each file, other values each
              time)
    nochange  UPDATE ... SET Data = Data over the same range, in a
              connection that keeps working: nothing changes
    lookup    10,000 SELECT ID, Data ... WHERE ID = ? of random keys (a
              fixed seed), each fetched
    bigmemo   20 Long Text values of 1 MB (2^20 characters) in one
              transaction into a file of about 1.9 GB against the same into
              the empty file, each on a fresh copy for every run (below)
    randinsert  300,000 rows with keys in random order into a copy of
              ../shared/data/ace14-bigindex.accdb (Table1: col1 Short Text
              indexed, col2 Short Text) and into an sqlite3 file with the
              same table and an index on col1: executemany in one
              transaction (three calls of 100,000 rows), one commit, on
              fresh copies for every run; the rates of the first and the
              last 100,000 rows are reported too (target: the last at no
              less than 75% of the first)

    loading   in the connection that loaded Table1 (executemany of ROWS
              rows with short texts such as 'row 17', one commit), as a
              program loads and then works: the join of 'join' answered in
              SQL, a 10% key-range DELETE and UPDATE, each committed, and the
              first lookup after the load (wall time) against a fresh
              connection's first lookup on the same file; sqlite3 the same
              way in its own loading connection, fresh files for every run

    dates     Northwind's Orders (a copy of ../shared/data/jet3-northwind.mdb,
              index OrderDate) filled to ROWS rows by executemany, dates
              spread over 400 days in the order they come, against an sqlite3
              file of the same OrderID and OrderDate text with an index on
              OrderDate (date_shapes below): 10,000 date equality lookups
              by datetime parameters and by their text, each fetched, and a
              1% date range (x10) by datetime parameters and by ISO date
              text ('YYYY-MM-DD'); then Orders filled to ROWS rows in random
              order with about 50 rows a date (ROWS / 50 dates of whole
              seconds over 400 days) and a ShipName each, against its sqlite3
              twin (index on OrderDate): 500 SELECT count(*) ... WHERE
              OrderDate = ? and a 1% range SELECT max(ShipName) ... WHERE
              OrderDate >= ? AND OrderDate < ? (x10), each by datetime
              parameters and by ISO text

Several row counts run one after the other. With --cache DIR the built
files are kept in DIR/<rows>/ and taken from there by later runs (the
shapes only read them or write copies); without it they are built anew
in a temporary folder and removed.

The file of bigmemo is ../shared/data/ace14-names.accdb whose table keyed
(id Long Integer key, code Text unique, flag Yes/No, memo Long Text) was
filled with 1 MB memo rows through the module up to about 1.9 GB (the ACE
limit is 2 GB); it is built once and kept in the temporary folder, named by
its size. Its ratio is the large file's CPU time / the empty file's, and the
values are read back and compared with what was written.

The writes run the module and sqlite3 alternately, run by run.
Answers are compared: sequences where the ORDER BY orders fully, sets of
rows otherwise, and for the writes every row of both tables afterwards.
After the writes tools/jet-check (when built) checks the module's file.
Ratios are module CPU time / sqlite3 CPU time (bigmemo: large file / empty
file). Benchmarks are not tests:
nothing here fails a build.
"""
import datetime
import gc
import os
import pathlib
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
# ACCESS_BUILD_DIR: another build's module (a baseline), else this tree's.
sys.path.insert(0, os.environ.get("ACCESS_BUILD_DIR") or str(ROOT / "build"))
import access  # noqa: E402

DATA = ROOT.parent / "shared" / "data"
FIRST = 1000
CHECKER = ROOT / "build" / "tools" / "jet-check"
MEMO_CHARS = 1 << 20
MEMO_FILE_SIZE = 1_900_000_000
MEMO_INSERT = "INSERT INTO keyed (id, code, flag, memo) VALUES (?, ?, ?, ?)"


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


def best_alternately(runs, ours, theirs):
    """best_of for two sides run one after the other, run by run: (ours, theirs) least CPU times and last answers."""
    times = [None, None]
    answers = [None, None]
    for _ in range(runs):
        for side, (body, setup) in enumerate((ours, theirs)):
            state = setup() if setup else None
            start = time.process_time()
            answers[side] = body(state)
            seconds = time.process_time() - start
            times[side] = seconds if times[side] is None else min(times[side], seconds)
    return times[0], answers[0], times[1], answers[1]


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
    lite_path.unlink(missing_ok=True)  # (another row count's, built in the same folder)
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
    connection, cursor, lite, lite_cursor = open_both(path, lite_path)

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
        report("join probing the key, rows fetched", 3, ours, theirs, a == b and len(a) == 10_000)
        # The same probes answered inside SQL: no Python work on either side.
        sql = ("SELECT COUNT(*), SUM(length(b.Data)) FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 1 "
               "WHERE a.ID >= ? AND a.ID < ?")
        count = lambda c: tuple(c.execute(sql, (start, start + 10_000)).fetchone())  # noqa: E731
        ours, a = best_of(3, lambda _: count(cursor))
        theirs, b = best_of(3, lambda _: count(lite_cursor))
        report("join probing the key, SQL only", 4, ours, theirs, a == b and a[0] == 10_000)

    if not only or "lookup" in only:
        lookup(cursor, lite_cursor, rows)
    connection.close()
    lite.close()


def each_fetched(cursor, sql, keys):
    """The rows of the statement executed once for each key, each fetched."""
    out = []
    for key in keys:
        cursor.execute(sql, (key,))
        out.append(cursor.fetchall())
    return out


def lookup(cursor, lite_cursor, rows, count=10_000):
    """10,000 lookups of random keys by the primary key, each fetched."""
    keys = random.Random(20261213).choices(range(FIRST, FIRST + rows), k=count)
    sql = "SELECT ID, Data FROM Table1 WHERE ID = ?"
    ours, a = best_of(3, lambda _: each_fetched(cursor, sql, keys))
    theirs, b = best_of(3, lambda _: each_fetched(lite_cursor, sql, keys))
    report(f"{count:,} lookups of random keys", 2, ours, theirs, a == b and all(len(r) == 1 for r in a))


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

        def fresh(copy, connect):
            """A setup that closes the side's last connection and connects to a fresh copy."""
            opened = []

            def setup():
                while opened:
                    opened.pop().close()
                copy()
                opened.append(connect())
                return opened[-1]
            return setup

        def body(connection):
            connection.cursor().execute(sql, params)
            connection.commit()
            return connection

        ours, connection, theirs, lite = best_alternately(
            3, (body, fresh(lambda: shutil.copyfile(path, work),
                            lambda: access.connect(Database=str(work), autocommit=False))),
            (body, fresh(lambda: shutil.copyfile(lite_path, lite_work), lambda: lite_connect(lite_work))))
        same = all_rows(connection.cursor()) == all_rows(lite.cursor())
        connection.close()
        lite.close()
        report(label, target, ours, theirs, same)
        jet_check(name, work)
    working = [
        ("updatework", "UPDATE ... SET Data = ? (10%), working connection", 5,
         "UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ?",
         [(f"changed by the benchmark, pass {n}", low, high) for n in range(3)]),
        ("nochange", "UPDATE ... SET Data = Data (10%), working conn.", 3,
         "UPDATE Table1 SET Data = Data WHERE ID >= ? AND ID < ?", [(low, high)] * 3),
    ]
    for name, label, target, sql, passes in working:
        if only and name not in only:
            continue
        work, lite_work = folder / f"{name}.accdb", folder / f"{name}.sqlite"
        shutil.copyfile(path, work)
        shutil.copyfile(lite_path, lite_work)
        connection = access.connect(Database=str(work), autocommit=False)
        lite = lite_connect(lite_work)
        # Both connections have read the table once, as a working one has.
        same_before = all_rows(connection.cursor()) == all_rows(lite.cursor())
        queue = [list(passes), list(passes)]

        def runner(side, target_connection):
            def run(_):
                target_connection.cursor().execute(sql, queue[side].pop(0))
                target_connection.commit()
                return target_connection
            return run

        ours, _, theirs, _ = best_alternately(len(passes), (runner(0, connection), None), (runner(1, lite), None))
        same = same_before and all_rows(connection.cursor()) == all_rows(lite.cursor())
        connection.close()
        lite.close()
        report(label, target, ours, theirs, same)
        jet_check(name, work)


def jet_check(name, path):
    if CHECKER.exists():
        r = subprocess.run([str(CHECKER), str(path)], capture_output=True, text=True)
        print(f"    jet-check after {name}: exit {r.returncode}", flush=True)
        if r.returncode != 0:
            print(r.stdout[-2000:] + r.stderr[-2000:], flush=True)


def memo_text(key):
    """A Long Text value of MEMO_CHARS characters that names its row."""
    head = f"memo of row {key:07d} "
    return (head * (MEMO_CHARS // len(head) + 1))[:MEMO_CHARS]


def memo_rows(first, count):
    return [(key, f"k{key}", True, memo_text(key)) for key in range(first, first + count)]


def next_key(cursor):
    cursor.execute("SELECT MAX(id) FROM keyed")
    return (cursor.fetchone()[0] or 0) + 1


def bigmemo_file(size):
    """The copy of ace14-names.accdb filled with memo rows up to about `size` bytes (built once, cached)."""
    path = pathlib.Path(tempfile.gettempdir()) / f"shape-bench-bigmemo-{size}.accdb"
    if path.exists():
        return path
    work = path.with_name(path.name + ".building")
    shutil.copyfile(DATA / "ace14-names.accdb", work)
    work.chmod(0o644)
    start = time.monotonic()
    connection = access.connect(Database=str(work), autocommit=False)
    cursor = connection.cursor()
    key = next_key(cursor)
    batch = 10
    while work.stat().st_size + batch * 2 * MEMO_CHARS * 1.02 < size:
        cursor.executemany(MEMO_INSERT, memo_rows(key, batch))
        connection.commit()
        key += batch
    connection.close()
    work.rename(path)
    print(f"  built {path} ({path.stat().st_size:,} bytes, {key - 1} rows) "
          f"in {time.monotonic() - start:.0f} s", flush=True)
    return path


def bigmemo(folder):
    big = bigmemo_file(MEMO_FILE_SIZE)
    empty = DATA / "ace14-names.accdb"
    results = {}
    for label, source in (("empty", empty), ("big", big)):
        work = folder / f"bigmemo-{label}.accdb"
        opened = []

        def setup():
            while opened:
                opened.pop().close()
            shutil.copyfile(source, work)
            work.chmod(0o644)
            opened.append(access.connect(Database=str(work), autocommit=False))
            cursor = opened[-1].cursor()
            return opened[-1], memo_rows(next_key(cursor), 20)

        def body(state):
            connection, rows = state
            connection.cursor().executemany(MEMO_INSERT, rows)
            connection.commit()
            return rows

        seconds, rows = best_of(3, body, setup)
        connection = opened.pop()
        cursor = connection.cursor()
        cursor.execute("SELECT id, memo FROM keyed WHERE id >= ? ORDER BY id", (rows[0][0],))
        same = [tuple(r) for r in cursor.fetchall()] == [(r[0], r[3]) for r in rows]
        connection.close()
        mdb_same = mdb_export_memos(work, rows)
        results[label] = (seconds, same)
        jet_check(f"bigmemo ({label} file)", work)
        if mdb_same is not None:
            print(f"    mdb-export reads the 20 values as written (as far as it prints them): {mdb_same}",
                  flush=True)
        work.unlink()
    (theirs, same_empty), (ours, same_big) = results["empty"], results["big"]
    ratio = ours / theirs if theirs > 0 else float("inf")
    mark = "ok" if ratio <= 1.5 else "OVER"
    wrong = "" if same_empty and same_big else "  VALUES DIFFER"
    print(f"  {'20 memo values of 1 MB into a 1.9 GB file':<44} big file {ours * 1e3:9.2f} ms  "
          f"empty file {theirs * 1e3:9.2f} ms  {ratio:8.2f}x (target <= 1.5x) {mark}{wrong}", flush=True)


def mdb_export_memos(path, rows):
    """Whether mdb-export reads the written values back; None when it is not installed.

    mdb-export prints only the first 200,000 characters or so of a long value:
    what it prints must begin the value and be no shorter than that."""
    tool = shutil.which("mdb-export")
    if not tool:
        return None
    wanted = {key: text for key, _, _, text in rows}
    found = {}
    with subprocess.Popen([tool, "-H", "-d", "\t", "-Q", str(path), "keyed"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL) as export:
        for line in export.stdout:  # the large file's other values stream past
            head = line[:12].split(b"\t", 1)[0]
            if head.isdigit() and int(head) in wanted:
                fields = line.decode("utf-8").rstrip("\n").split("\t")
                found[int(head)] = fields[7] if len(fields) >= 8 else None
    return found.keys() == wanted.keys() and all(
        text and wanted[key].startswith(text) and len(text) >= min(len(wanted[key]), 199_999)
        for key, text in found.items())


def built(cache, folder, rows, make=None, names=("table1.accdb", "table1.sqlite")):
    """The files `make` builds (default: Table1 of `rows` rows): from the
    cache when it holds them, else built (and kept there)."""
    make = make or build
    if cache is None:
        return make(folder, rows)
    kept = cache / str(rows)
    path, lite_path = kept / names[0], kept / names[1]
    if not (path.exists() and lite_path.exists()):
        kept.mkdir(parents=True, exist_ok=True)
        made = make(folder, rows)
        shutil.move(str(made[1]), lite_path)
        shutil.move(str(made[0]), path)
    return path, lite_path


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
    jet_check("randinsert", work)


def all_pairs(cursor):
    cursor.execute("SELECT col1, col2 FROM Table1")
    return sorted(tuple(row) for row in cursor.fetchall())


ORDERS_SPAN_SECONDS = 400 * 86400
ORDERS_START = datetime.datetime(2000, 1, 1)
LOOKUPS = 10_000


def order_date(i, rows):
    """The OrderDate of the i-th added row: whole seconds spread over 400 days."""
    return ORDERS_START + datetime.timedelta(seconds=i * ORDERS_SPAN_SECONDS // rows)


def date_text(value):
    return value.strftime("%Y-%m-%d %H:%M:%S")


def build_orders(folder, rows):
    """Orders of jet3-northwind.mdb filled to `rows` rows, and its sqlite3 twin; the files' paths."""
    # In the order of their dates, as orders come.
    return fill_orders(folder / "orders.mdb", rows, ["OrderDate"], lambda added: [(order_date(i, added),)
                                                                              for i in range(added)])


def fill_northwind_orders(module, path, rows, columns, make_rows):
    """A copy of jet3-northwind.mdb at `path` whose Orders are filled to `rows` rows of `columns` (those
    make_rows(count) gives) by executemany through `module` (the access module of a build), committed; the
    connection, still open."""
    shutil.copyfile(DATA / "jet3-northwind.mdb", path)
    path.chmod(0o644)
    connection = module.connect(Database=str(path), autocommit=False)
    cursor = connection.cursor()
    cursor.execute("SELECT COUNT(*) FROM Orders")
    added = rows - cursor.fetchone()[0]
    cursor.executemany(f"INSERT INTO Orders ({', '.join(columns)}) VALUES ({', '.join('?' for _ in columns)})",
                       make_rows(added))
    connection.commit()
    return connection


def fill_orders(path, rows, columns, make_rows, types=None, indexes=()):
    """A copy of jet3-northwind.mdb at `path` whose Orders are filled to `rows` rows of `columns` (those
    make_rows(count) gives) by executemany, and an sqlite3 twin of OrderID and those columns (dates as the text
    the module gives, the others TEXT unless `types` names their type) with an index on OrderDate and on each
    column of `indexes`; the files' paths."""
    connection = fill_northwind_orders(access, path, rows, columns, make_rows)
    cursor = connection.cursor()
    names = ", ".join(columns)
    texts = ", ".join(f"CAST({c} AS TEXT)" if c == "OrderDate" else c for c in columns)
    cursor.execute(f"SELECT OrderID, {texts} FROM Orders")
    data = [tuple(row) for row in cursor.fetchall()]
    connection.close()
    lite_path = path.with_suffix(".sqlite")
    lite_path.unlink(missing_ok=True)  # (another row count's, built in the same folder)
    lite = lite_connect(lite_path)
    declared = ", ".join(f"{c} {'DATETIME' if c == 'OrderDate' else (types or {}).get(c, 'TEXT')}" for c in columns)
    lite.execute(f"CREATE TABLE Orders (OrderID INTEGER PRIMARY KEY, {declared})")
    for column in ["OrderDate", *indexes]:
        lite.execute(f"CREATE INDEX {column} ON Orders ({column})")
    lite.executemany(f"INSERT INTO Orders (OrderID, {names}) VALUES (?, {', '.join('?' for _ in columns)})", data)
    lite.commit()
    lite.close()
    return path, lite_path


def open_both(path, lite_path):
    """The module's file opened read-only and its sqlite3 twin: both connections and a cursor of each."""
    connection = access.connect(Database=str(path), ReadOnly=True)
    lite = lite_connect(lite_path)
    return connection, connection.cursor(), lite, lite.cursor()


def alternately(runs, ours, theirs):
    """The least CPU time of each of two bodies run one after the other `runs` times, and their last answers."""
    times = [[], []]
    answers = [None, None]
    for _ in range(runs):
        for side, body in enumerate((ours, theirs)):
            start = time.process_time()
            answers[side] = body()
            times[side].append(time.process_time() - start)
    return min(times[0]), min(times[1]), answers[0], answers[1]


def race(label, forms, ours, theirs, same):
    """For each (name, our parameters, sqlite3's) of forms: ours(parameters) against theirs(parameters), run
    alternately, reported as `label` (name), the answers compared by same(ours, theirs). Target: 2x."""
    for name, params, lite_params in forms:
        a_time, b_time, a, b = alternately(3, lambda: ours(params), lambda: theirs(lite_params))
        report(f"{label} ({name})", 2, a_time, b_time, same(a, b))


# A 1% range of the 400 days.
RANGE_LOW = ORDERS_START + datetime.timedelta(days=200)
RANGE_HIGH = RANGE_LOW + datetime.timedelta(days=4)


def as_text(rows):
    """Fetched rows with their dates as the text sqlite3 holds."""
    return [tuple(date_text(v) if isinstance(v, datetime.datetime) else v for v in row) for row in rows]


def date_shapes(folder, cache, rows):
    """Date equality lookups and a 1% date range through the OrderDate index, against sqlite3."""
    path, lite_path = built(cache, folder, rows, build_orders, ("orders.mdb", "orders.sqlite"))
    print(f"Orders of {rows:,} rows built through the module; CPU time, best of 3, run alternately",
          flush=True)
    connection, cursor, lite, lite_cursor = open_both(path, lite_path)
    cursor.execute("SELECT COUNT(*) FROM Orders")
    added = cursor.fetchone()[0] - 830  # after Northwind's own 830 orders
    picks = random.Random(20261213).choices(range(added), k=LOOKUPS)
    dates = [order_date(i, added) for i in picks]
    lookup_sql = "SELECT OrderID, OrderDate FROM Orders WHERE OrderDate = ?"

    def lookups(c, params):
        out = []
        for p in params:
            c.execute(lookup_sql, (p,))
            out.append(c.fetchall())
        return out

    texts = [date_text(d) for d in dates]
    race(f"{LOOKUPS:,} date lookups", (("datetime parameters", dates, texts), ("their text", texts, texts)),
         lambda p: lookups(cursor, p), lambda p: lookups(lite_cursor, p),
         lambda a, b: [as_text(r) for r in a] == b and all(len(r) == 1 for r in b))

    range_sql = "SELECT OrderID, OrderDate FROM Orders WHERE OrderDate >= ? AND OrderDate < ?"

    def ranges(c, params):
        return [sorted(c.execute(range_sql, params).fetchall()) for _ in range(10)]

    iso = (RANGE_LOW.strftime("%Y-%m-%d"), RANGE_HIGH.strftime("%Y-%m-%d"))
    texts = (date_text(RANGE_LOW), date_text(RANGE_HIGH))
    race("1% date range x10", (("datetime parameters", (RANGE_LOW, RANGE_HIGH), texts), ("ISO date text", iso, iso)),
         lambda p: ranges(cursor, p), lambda p: ranges(lite_cursor, p),
         lambda a, b: [as_text(r) for r in a] == b and len(b[0]) >= added // 100)
    connection.close()
    lite.close()


ROWS_A_DATE = 50
COUNTS = 500


def shared_date(k, dates):
    """The k-th of `dates` dates of whole seconds spread over 400 days."""
    return ORDERS_START + datetime.timedelta(seconds=k * ORDERS_SPAN_SECONDS // dates)


def build_shared_dates(folder, rows):
    """Orders of jet3-northwind.mdb filled to `rows` rows of about 50 rows a date, in random order, and its
    sqlite3 twin; the files' paths."""
    dates = max(1, rows // ROWS_A_DATE)
    pick = random.Random(20261214)
    return fill_orders(folder / "orders-dates.mdb", rows, ["OrderDate", "ShipName"], lambda added: [
        (shared_date(pick.randrange(dates), dates), f"ship {pick.randrange(100000):05d}") for _ in range(added)])


def shared_date_shapes(folder, cache, rows):
    """Counts of the rows of a date and max(ShipName) over a 1% range, about 50 rows a date, against sqlite3."""
    path, lite_path = built(cache, folder, rows, build_shared_dates, ("orders-dates.mdb", "orders-dates.sqlite"))
    print(f"Orders of {rows:,} rows, about {ROWS_A_DATE} a date, built through the module; CPU time, best of 3, "
          "run alternately", flush=True)
    connection, cursor, lite, lite_cursor = open_both(path, lite_path)
    dates = max(1, rows // ROWS_A_DATE)
    picks = [shared_date(k, dates) for k in random.Random(20261215).choices(range(dates), k=COUNTS)]
    count_sql = "SELECT count(*) FROM Orders WHERE OrderDate = ?"

    def counts(c, params):
        return [c.execute(count_sql, (p,)).fetchone()[0] for p in params]

    texts = [date_text(d) for d in picks]
    race(f"{COUNTS} counts of a date's rows", (("datetime parameters", picks, texts), ("ISO text", texts, texts)),
         lambda p: counts(cursor, p), lambda p: counts(lite_cursor, p),
         lambda a, b: a == b and sum(b) >= COUNTS * ROWS_A_DATE // 2)

    range_sql = "SELECT max(ShipName), count(*) FROM Orders WHERE OrderDate >= ? AND OrderDate < ?"

    def ranges(c, params):
        return [tuple(c.execute(range_sql, params).fetchone()) for _ in range(10)]

    iso = (date_text(RANGE_LOW), date_text(RANGE_HIGH))
    race("1% date range, max(ShipName) x10", (("datetime parameters", (RANGE_LOW, RANGE_HIGH), iso),
                                               ("ISO text", iso, iso)),
         lambda p: ranges(cursor, p), lambda p: ranges(lite_cursor, p),
         lambda a, b: a == b and b[0][1] >= rows // 200)
    connection.close()
    lite.close()


JOIN_COUNT_SQL = ("SELECT COUNT(*), SUM(length(b.Data)) FROM Table1 a JOIN Table1 b ON b.ID = a.ID + 1 "
                  "WHERE a.ID >= ? AND a.ID < ?")
LOOKUP_SQL = "SELECT ID, Data FROM Table1 WHERE ID = ?"


def loading_file(folder, side):
    """The file a loading run of the side ("module" or "sqlite3") starts from (an empty Table1; none for sqlite3)
    and a function that connects to it."""
    if side == "module":
        path = folder / "loading.accdb"
        shutil.copyfile(DATA / "ace14-table1.accdb", path)
        path.chmod(0o644)
        return path, lambda: access.connect(Database=str(path), autocommit=False)
    path = folder / "loading.sqlite"
    path.unlink(missing_ok=True)
    return path, lambda: lite_connect(path)


def loading_run(folder, rows, side, reopen=False):
    """One run of the loading shapes on one side ("module" or "sqlite3"): CPU seconds of each, wall seconds of
    the first lookup after the load, and the answers. reopen: the shapes run in a fresh connection instead,
    opened once the loading one has closed."""
    low, high = FIRST + rows // 2, FIRST + rows // 2 + rows // 10   # UPDATE
    gone_low, gone_high = FIRST + rows // 5, FIRST + rows // 5 + rows // 10   # DELETE
    start = FIRST + rows // 3   # the join's 10,000 probes
    key = FIRST + rows // 7
    path, connect = loading_file(folder, side)
    connection = connect()
    cursor = connection.cursor()
    if side == "module":
        existing = all_rows_list(cursor)
    else:
        cursor.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
        existing = loading_run.existing
    data = [(FIRST + i, f"row {i}") for i in range(rows)]
    times, answers = {}, {}
    t = time.process_time()
    cursor.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", (existing if side != "module" else []) + data)
    connection.commit()
    times["load"] = time.process_time() - t
    if reopen:
        connection.close()
        connection = connect()
        cursor = connection.cursor()
    # Python's own collection of the rows just made is no part of the lookup.
    del data, existing
    gc.collect()
    t = time.perf_counter()
    answers["first"] = tuple(map(tuple, cursor.execute(LOOKUP_SQL, (key,)).fetchall()))
    times["first"] = time.perf_counter() - t
    t = time.process_time()
    answers["join"] = tuple(cursor.execute(JOIN_COUNT_SQL, (start, start + 10_000)).fetchone())
    times["join"] = time.process_time() - t
    for name, sql, params in (("delete", "DELETE FROM Table1 WHERE ID >= ? AND ID < ?", (gone_low, gone_high)),
                              ("update", "UPDATE Table1 SET Data = ? WHERE ID >= ? AND ID < ?",
                               ("changed", low, high))):
        t = time.process_time()
        connection.cursor().execute(sql, params)
        connection.commit()
        times[name] = time.process_time() - t
    answers["rows"] = all_rows(cursor)
    connection.close()
    # The first lookup of a fresh connection on the same file.
    connection = connect()
    gc.collect()
    t = time.perf_counter()
    answers["fresh"] = tuple(map(tuple, connection.cursor().execute(LOOKUP_SQL, (key,)).fetchall()))
    times["fresh"] = time.perf_counter() - t
    connection.close()
    end_loading(side, path)
    return times, answers


def end_loading(side, path):
    """After a loading run: the module's file checked; the file removed."""
    if side == "module":
        jet_check("the loading shapes", path)
    path.unlink()


def table1_holding(folder, name, data):
    """NAME.accdb, a copy of ace14-table1.accdb given the rows (ID, Data) in their order in one transaction,
    and NAME.sqlite holding its rows: both paths."""
    path = folder / f"{name}.accdb"
    shutil.copyfile(DATA / "ace14-table1.accdb", path)
    path.chmod(0o644)
    connection = access.connect(Database=str(path), autocommit=False)
    connection.cursor().executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", data)
    connection.commit()
    connection.close()
    lite_path = folder / f"{name}.sqlite"
    lite_path.unlink(missing_ok=True)
    lite = sqlite3.connect(lite_path)
    lite.execute("CREATE TABLE Table1 (ID INTEGER PRIMARY KEY, Data TEXT)")
    lite.executemany("INSERT INTO Table1 (ID, Data) VALUES (?, ?)", shipped_rows() + data)
    lite.commit()
    lite.close()
    return path, lite_path


def shipped_rows():
    """The rows ace14-table1.accdb comes with."""
    connection = access.connect(Database=str(DATA / "ace14-table1.accdb"), ReadOnly=True)
    rows = all_rows_list(connection.cursor())
    connection.close()
    return rows


def loading(folder, rows):
    """The key-probing join, a 10% range DELETE and UPDATE, and the first lookup after the load, in the
    connection that loaded the rows (short texts such as 'row 17'), against sqlite3's loading connection."""
    loading_run.existing = shipped_rows()
    print(f"Table1 loaded with {rows:,} rows of short texts; the shapes in the loading connection; CPU time, "
          f"best of 3, run alternately", flush=True)
    best = {(side, reopen): {} for side in ("module", "sqlite3") for reopen in (False, True)}
    answers = {}
    for _ in range(3):
        for key in best:
            times, answers[key] = loading_run(folder, rows, *key)
            for name, seconds in times.items():
                best[key][name] = min(seconds, best[key].get(name, seconds))
    ours, theirs = best["module", False], best["sqlite3", False]
    same = {name: answers["module", False][name] == answers["sqlite3", False][name]
            for name in answers["module", False]}
    print(f"  {'executemany and commit (not a target)':<44} module {ours['load'] * 1e3:9.2f} ms  "
          f"sqlite3 {theirs['load'] * 1e3:9.2f} ms", flush=True)
    for label, target, name, answer in (("join probing the key, SQL only", 4, "join", "join"),
                                        ("DELETE 10% key range", 4, "delete", "rows"),
                                        ("UPDATE 10% key range", 5, "update", "rows")):
        report(f"{label}, loading conn.", target, ours[name], theirs[name], same[answer])
        # The same in fresh connections of both sides, for comparison.
        fresh_ours, fresh_theirs = best["module", True], best["sqlite3", True]
        report(f"{label}, fresh conn.", target, fresh_ours[name], fresh_theirs[name],
               answers["module", True][answer] == answers["sqlite3", True][answer])
    ratio = ours["first"] / ours["fresh"]
    correct = same["first"] and same["fresh"] and len(answers["module", False]["first"]) == 1
    print(f"  {'first lookup after the load (wall time)':<44} module {ours['first'] * 1e3:9.2f} ms  "
          f"fresh connection {ours['fresh'] * 1e3:7.2f} ms  {ratio:6.2f}x (target <= 2x) "
          f"{'ok' if ratio <= 2 else 'OVER'}{'' if correct else '  ANSWERS DIFFER'}", flush=True)


def arguments(args):
    """The command line's row counts, --only names (a set) and --cache folder (or None)."""
    args = list(args)
    cache = None
    if "--cache" in args:
        at = args.index("--cache")
        cache = pathlib.Path(args[at + 1])
        del args[at:at + 2]
    only = set()
    if "--only" in args:
        at = args.index("--only")
        only = set(args[at + 1:])
        args = args[:at]
    try:
        return [int(a) for a in args], only, cache
    except ValueError:
        # Not a row count (--help, a misspelt option): the script's own usage.
        sys.exit(sys.modules["__main__"].__doc__)


def run_named(prefix, shapes):
    """Runs the shapes (name, body(folder, cache)) the command line's --only
    names (all without it), in a temporary folder removed afterwards."""
    _, only, cache = arguments(sys.argv[1:])
    folder = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    try:
        for name, body in shapes:
            if not only or name in only:
                body(folder, cache)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    sizes, only, cache = arguments(sys.argv[1:])
    sizes = sizes or [1_000_000]
    folder = pathlib.Path(tempfile.mkdtemp(prefix="shape-bench-"))
    try:
        for rows in sizes if not only or "dates" in only else []:
            date_shapes(folder, cache, rows)
            shared_date_shapes(folder, cache, rows)
        for rows in sizes if not only or "loading" in only else []:
            loading(folder, rows)
        if not only or only - {"bigmemo", "randinsert", "dates", "loading"}:
            for rows in sizes:
                path, lite_path = built(cache, folder, rows)
                print(f"Table1 of {rows:,} rows built through the module; CPU time, best of 3", flush=True)
                reads(path, lite_path, rows, only)
                writes(folder, path, lite_path, rows, only)
        random_insert(folder, only)
        if not only or "bigmemo" in only:
            print("Long Text writes, module only; CPU time, best of 3", flush=True)
            bigmemo(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
