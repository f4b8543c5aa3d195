#!/usr/bin/env python3
"""UPDATEs that move the entries of non-unique indexes, counted in instructions.

    python3 bench/index_update_bench.py [--build DIR] [--rows N] [--check]

Northwind's Orders (a copy of ../shared/data/jet3-northwind.mdb; OrderDate
and ShipPostalCode have indexes that are neither unique nor required)
filled to N rows (default 10,000) by executemany, OrderDate and a
five-digit ShipPostalCode at random (a fixed seed); then four UPDATEs of
every row, each in autocommit (its rows gathered and written together):

    1  OrderDate a day on, ShipPostalCode one more: every entry moves a
       little
    2  both spread anew: entries move far, up and down
    3  many rows to a few keys (20 dates, 37 codes)
    4  spread again, the other way

Measured under callgrind (valgrind must be installed): the instructions
of a process that copies the filled file, opens it and runs the four
UPDATEs, less those of one that runs none (the filled file is built once,
outside the count). Run it with each build to compare (--build, default
build/ of this checkout; the filled file is built with that build too).

--check runs the UPDATEs once more inside BEGIN ... COMMIT (each row
written as it comes) and tells whether both files are the same bytes, as
they must be; jet-check (when built) checks the gathered one.

Benchmarks are not tests: nothing here fails a build.
"""
import datetime
import hashlib
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT.parent / "shared" / "data"

UPDATES = [
    "UPDATE Orders SET OrderDate = datetime(OrderDate, '+1 day'), "
    "ShipPostalCode = printf('%05d', (CAST(ShipPostalCode AS INTEGER) + 1) % 100000)",
    "UPDATE Orders SET OrderDate = datetime('2001-01-01', '+' || ((OrderID * 7919) % 500) || ' days'), "
    "ShipPostalCode = printf('%05d', (OrderID * 104729) % 100000)",
    "UPDATE Orders SET OrderDate = datetime('2002-01-01', '+' || (OrderID % 20) || ' days'), "
    "ShipPostalCode = printf('P%04d', OrderID % 37)",
    "UPDATE Orders SET OrderDate = datetime('2003-01-01', '-' || ((OrderID * 31) % 700) || ' days'), "
    "ShipPostalCode = printf('%05d', 99999 - (OrderID * 613) % 100000)",
]


def fill(access, path, rows):
    """A copy of jet3-northwind.mdb at `path` whose Orders hold `rows` rows."""
    # (Imported here: shape_bench imports the module of this checkout's build
    # unless the one of --build is imported already.)
    import shape_bench
    pick = random.Random(57)
    start = datetime.datetime(2000, 1, 1)
    shape_bench.fill_northwind_orders(
        access, path, rows, ["OrderDate", "ShipPostalCode"],
        lambda added: [(start + datetime.timedelta(seconds=pick.randrange(400 * 86400)),
                        f"{pick.randrange(100000):05d}") for _ in range(added)]).close()


def run(access, source, count, transaction, keep=None):
    """Copies the filled file, runs the first `count` UPDATEs (each inside BEGIN ... COMMIT when
    `transaction`), and keeps the result at `keep` when given."""
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "orders.mdb"
        shutil.copyfile(source, path)
        connection = access.connect(Database=str(path))
        cursor = connection.cursor()
        for sql in UPDATES[:count]:
            if transaction:
                cursor.execute("BEGIN")
            cursor.execute(sql)
            if transaction:
                cursor.execute("COMMIT")
        connection.close()
        if keep:
            shutil.copyfile(path, keep)


def instructions(build, source, count):
    """callgrind's instruction count of a process that runs the first `count` UPDATEs."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=no", f"--callgrind-out-file={out}",
                        sys.executable, __file__, "--build", str(build), "--run", str(source), str(count)],
                       check=True, capture_output=True)
        for line in out.read_text().splitlines():
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise RuntimeError("callgrind wrote no total")


def main(args):
    build = ROOT / "build"
    if "--build" in args:
        at = args.index("--build")
        build = pathlib.Path(args[at + 1]).resolve()
        del args[at:at + 2]
    sys.path.insert(0, str(build))
    import access
    if "--run" in args:  # the measured process
        at = args.index("--run")
        run(access, args[at + 1], int(args[at + 2]), transaction=False)
        return
    rows = 10_000
    if "--rows" in args:
        at = args.index("--rows")
        rows = int(args[at + 1])
        del args[at:at + 2]
    with tempfile.TemporaryDirectory() as folder:
        source = pathlib.Path(folder) / "filled.mdb"
        fill(access, source, rows)
        if "--check" in args:
            gathered, by_row = pathlib.Path(folder) / "gathered.mdb", pathlib.Path(folder) / "by-row.mdb"
            run(access, source, len(UPDATES), False, gathered)
            run(access, source, len(UPDATES), True, by_row)
            same = hashlib.sha256(gathered.read_bytes()).digest() == hashlib.sha256(by_row.read_bytes()).digest()
            print(f"autocommit and BEGIN ... COMMIT: {'the same file' if same else 'FILES DIFFER'}")
            checker = build / "tools" / "jet-check"
            if checker.exists():
                r = subprocess.run([str(checker), str(gathered)], capture_output=True)
                print(f"jet-check: exit {r.returncode}")
        none = instructions(build, source, 0)
        four = instructions(build, source, len(UPDATES))
        print(f"{len(UPDATES)} UPDATEs of {rows:,} Orders rows: {(four - none) / 1e6:,.1f} M instructions "
              f"({four / 1e6:,.1f} M with them, {none / 1e6:,.1f} M without; build {build})")


if __name__ == "__main__":
    main(sys.argv[1:])
