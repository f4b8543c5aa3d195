#!/usr/bin/env python3
"""The share of the page hash in a cold COUNT(*) of about 1,000,000 rows.

    python3 bench/page_hash_bench.py

Every page read from the file is hashed (so that a rewrite in place that
keeps the size and modification time is found): this measures, under
callgrind (valgrind must be installed), the instructions of the hash and of
its caller (NotePageInFile) against the whole process's, for a Jet 3 file
(Northwind's Orders multiplied, 2 KB pages) and an ACE one (ace14-table1's
Table1 filled with 5,003 short rows, then multiplied, 4 KB pages).

The module is imported from the environment (pip install .) or from build/
(PYTHONPATH=build).
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = pathlib.Path(os.environ.get("ACCESS_TEST_DATA") or ROOT.parent / "shared" / "data")
sys.path.insert(0, str(ROOT / "bench"))
import fetch_bench  # noqa: E402

COUNT = ("import sys, access\n"
         "c = access.connect(Database=sys.argv[1], ReadOnly=True, DisablePooling=True)\n"
         "print(c.cursor().execute('SELECT COUNT(*) FROM ' + sys.argv[2]).fetchone()[0])\n")


def environment():
    env = dict(os.environ)
    if (ROOT / "build").exists():
        env["PYTHONPATH"] = str(ROOT / "build") + os.pathsep + env.get("PYTHONPATH", "")
    return env


def ace_source(folder):
    seed = pathlib.Path(folder) / "seed.accdb"
    shutil.copyfile(DATA / "ace14-table1.accdb", seed)
    seed.chmod(0o644)
    fill = ("import sys, access\n"
            "c = access.connect(Database=sys.argv[1], DisablePooling=True)\n"
            "c.cursor().executemany('INSERT INTO Table1 (ID, Data) VALUES (?, ?)',\n"
            "                       [(i, 'row %d of the table' % i) for i in range(4, 5004)])\n"
            "c.close()\n")
    subprocess.run([sys.executable, "-c", fill, str(seed)], check=True, env=environment())
    return seed, 5003


def share(path, table):
    """(rows, instructions of the hash and its caller, of the process)."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "callgrind.out"
        r = subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=no", f"--callgrind-out-file={out}",
                            sys.executable, "-c", COUNT, str(path), table],
                           capture_output=True, text=True, check=True, env=environment())
        rows = int(r.stdout.split()[0])
        text = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=yes", str(out)],
                              capture_output=True, text=True, check=True).stdout
    total = hashed = 0
    for line in text.splitlines():
        fields = line.split()
        if not fields or not fields[0].replace(",", "").isdigit():
            continue
        count = int(fields[0].replace(",", ""))
        if "PROGRAM TOTALS" in line:
            total = count
        elif "NotePageInFile" in line:
            hashed = max(hashed, count)
    return rows, hashed, total


def main():
    with tempfile.TemporaryDirectory() as folder:
        jet3 = pathlib.Path(folder) / "big.mdb"
        fetch_bench.multiply(DATA / "jet3-northwind.mdb", jet3, 830, 1_000_000)
        seed, seed_rows = ace_source(folder)
        ace = pathlib.Path(folder) / "big.accdb"
        fetch_bench.multiply(seed, ace, seed_rows, 1_000_000)
        for label, path, table in (("Jet 3", jet3, "Orders"), ("ACE", ace, "Table1")):
            rows, hashed, total = share(path, table)
            print(f"{label}: COUNT(*) of {rows:,} rows: page hash and its caller {hashed:,} of {total:,} "
                  f"instructions ({100 * hashed / total:.2f}%)")


if __name__ == "__main__":
    main()
