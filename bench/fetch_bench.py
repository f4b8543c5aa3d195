#!/usr/bin/env python3
"""Fetching a large table through the module against mdb-export.

    python3 bench/fetch_bench.py [SOURCE [TABLE [ROWS]]]

Makes a large copy of SOURCE (default ../shared/data/jet3-northwind.mdb) by
multiplying TABLE's data pages (default Orders) until it holds about ROWS
rows (default 1,000,000): the copies are appended to the file, the table's
row count is raised and its usage map of owned pages becomes a reference map
that lists every data page. The table's indexes are left as they were, so
the file serves scans only. Then, in one run, it times
`cursor.fetchall()` of `SELECT *` through Python and `mdb-export` of the
same table, and reports rows per second and the peak memory of both.

The module is imported from the environment (pip install .) or from build/
(PYTHONPATH=build).
"""
import csv
import io
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


class Layout:
    """The offsets this script needs, by file format (byte 20 of page 0)."""

    def __init__(self, version):
        jet3 = version == 0
        self.page = 2048 if jet3 else 4096
        self.row_count = 12 if jet3 else 16            # table definition: rows
        self.owned_pages = 35 if jet3 else 55          # table definition: owned-pages map pointer
        self.page_rows = 8 if jet3 else 12             # data page: number of rows
        self.row_offsets = 10 if jet3 else 14          # data page: row offset table
        self.column_count = 25 if jet3 else 45         # table definition: number of columns
        self.logical_indexes = 27 if jet3 else 47      # table definition: number of logical indexes
        self.real_indexes = 31 if jet3 else 51         # table definition: number of real indexes
        self.header_end = 43 if jet3 else 63           # table definition: end of the header
        self.real_entry = 8 if jet3 else 12            # real-index entry
        self.column_entry = 18 if jet3 else 25         # column descriptor
        self.name_length = 1 if jet3 else 2            # length of a name
        self.real_block = 39 if jet3 else 52           # real-index column block
        self.logical_entry = 20 if jet3 else 28        # logical-index entry


def page_type(data, layout, number):
    return data[number * layout.page]


def find_table(data, layout, rows):
    """The definition page of the table with that row count."""
    for number in range(1, len(data) // layout.page):
        start = number * layout.page
        if data[start] == 2 and data[start + 1] == 1:
            if struct.unpack_from("<I", data, start + layout.row_count)[0] == rows:
                return number
    raise SystemExit(f"no table of {rows} rows found")


def map_row(data, layout, pointer):
    """Start and end offsets of the usage-map row a pointer names."""
    row, page = pointer & 0xFF, pointer >> 8
    base = page * layout.page
    count = struct.unpack_from("<H", data, base + layout.page_rows)[0]
    offsets = [struct.unpack_from("<H", data, base + layout.row_offsets + 2 * k)[0] & 0x1FFF for k in range(count)]
    start = base + offsets[row]
    end = base + (layout.page if row == 0 else offsets[row - 1])
    return start, end


def strip_indexes(data, layout, tdef):
    """Takes every index out of the (one-page) definition of the table."""
    P = layout.page
    base = tdef * P
    if struct.unpack_from("<I", data, base + 4)[0] != 0:
        raise SystemExit("the table's definition spans several pages")
    page = bytes(data[base:base + P])
    columns = struct.unpack_from("<H", page, layout.column_count)[0]
    logical = struct.unpack_from("<I", page, layout.logical_indexes)[0]
    real = struct.unpack_from("<I", page, layout.real_indexes)[0]

    def skip_names(offset, count):
        for _ in range(count):
            length = page[offset] if layout.name_length == 1 else struct.unpack_from("<H", page, offset)[0]
            offset += layout.name_length + length
        return offset

    descriptors = layout.header_end + real * layout.real_entry
    names_end = skip_names(descriptors + columns * layout.column_entry, columns)
    indexes_end = skip_names(names_end + real * layout.real_block + logical * layout.logical_entry, logical)
    # Column usage maps: pairs of row pointers behind a column number, 0xFFFF ends.
    maps_end = indexes_end
    while maps_end + 2 <= P and struct.unpack_from("<H", page, maps_end)[0] != 0xFFFF:
        maps_end += 10
    maps_end = min(P, maps_end + 2)
    body = page[:layout.header_end] + page[descriptors:names_end] + page[indexes_end:maps_end]
    rebuilt = bytearray(body + bytes(P - len(body)))
    struct.pack_into("<I", rebuilt, layout.logical_indexes, 0)
    struct.pack_into("<I", rebuilt, layout.real_indexes, 0)
    data[base:base + P] = rebuilt


def multiply(source, target, table_rows, wanted):
    data = bytearray(source.read_bytes())
    layout = Layout(data[20])
    P = layout.page
    tdef = find_table(data, layout, table_rows)
    pages = [n for n in range(len(data) // P)
             if data[n * P] == 1 and struct.unpack_from("<I", data, n * P + 4)[0] == tdef]
    copies = max(0, -(-wanted // table_rows) - 1)
    first_new = len(data) // P
    all_pages = list(pages)
    chunk = b"".join(bytes(data[n * P:(n + 1) * P]) for n in pages)
    for k in range(copies):
        all_pages.extend(range(first_new + k * len(pages), first_new + (k + 1) * len(pages)))
    appended = bytearray(chunk * copies)
    # The reference map: bitmap pages appended after the copies, each
    # covering (page size - 4) * 8 pages from page 0 of its span.
    per_bitmap = (P - 4) * 8
    last = max(all_pages)
    bitmaps = last // per_bitmap + 1
    bitmap_first = first_new + copies * len(pages)
    bitmap_pages = bytearray(P * bitmaps)
    for b in range(bitmaps):
        bitmap_pages[b * P] = 5
        bitmap_pages[b * P + 1] = 1
    for n in all_pages:
        b, bit = divmod(n, per_bitmap)
        bitmap_pages[b * P + 4 + bit // 8] |= 1 << (bit % 8)
    start, end = map_row(data, layout, struct.unpack_from("<I", data, tdef * P + layout.owned_pages)[0])
    if 1 + 4 * bitmaps > end - start:
        raise SystemExit("the usage-map row is too short for the reference map")
    row = bytearray(end - start)
    row[0] = 1
    for b in range(bitmaps):
        struct.pack_into("<I", row, 1 + 4 * b, bitmap_first + b)
    data[start:end] = row
    struct.pack_into("<I", data, tdef * P + layout.row_count, table_rows * (copies + 1))
    strip_indexes(data, layout, tdef)
    with open(target, "wb") as f:
        f.write(data)
        f.write(appended)
        f.write(bitmap_pages)
    return table_rows * (copies + 1)


def run_python_fetch(path, table):
    code = (
        "import resource, sys, time, access\n"
        "c = access.connect(Database=sys.argv[1], ReadOnly=True)\n"
        "cur = c.cursor()\n"
        "t = time.perf_counter()\n"
        "cur.execute('SELECT * FROM \"%s\"' % sys.argv[2])\n"
        "rows = cur.fetchall()\n"
        "t = time.perf_counter() - t\n"
        "print(len(rows), t, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n")
    env = dict(os.environ)
    if (ROOT / "build").exists():
        env["PYTHONPATH"] = str(ROOT / "build") + os.pathsep + env.get("PYTHONPATH", "")
    r = subprocess.run([sys.executable, "-c", code, str(path), table], capture_output=True, env=env, check=True)
    rows, seconds, peak = r.stdout.split()
    return int(rows), float(seconds), int(peak)


def count_csv_rows(text):
    return sum(1 for _ in csv.reader(io.StringIO(text.decode("utf-8", "replace")))) - 1


def run_mdb_export(path, table):
    """Rows, seconds and peak KiB of mdb-export writing the table to a file."""
    code = (
        "import resource, subprocess, sys, time\n"
        "t = time.perf_counter()\n"
        "with open(sys.argv[3], 'wb') as out:\n"
        "    subprocess.run(['mdb-export', sys.argv[1], sys.argv[2]], stdout=out, check=True)\n"
        "t = time.perf_counter() - t\n"
        "print(t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    out = pathlib.Path(path).with_suffix(".csv")
    r = subprocess.run([sys.executable, "-c", code, str(path), table, str(out)], capture_output=True, check=True)
    seconds, peak = r.stdout.split()
    rows = count_csv_rows(out.read_bytes())
    out.unlink()
    return rows, float(seconds), int(peak)


def main():
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT.parent / "shared" / "data" / "jet3-northwind.mdb")
    table = sys.argv[2] if len(sys.argv) > 2 else "Orders"
    wanted = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    table_rows = count_csv_rows(subprocess.run(["mdb-export", str(source), table], capture_output=True,
                                               check=True).stdout)
    with tempfile.TemporaryDirectory() as folder:
        big = pathlib.Path(folder) / ("big" + source.suffix)
        rows = multiply(source, big, table_rows, wanted)
        print(f"{big.stat().st_size / 2**20:.0f} MiB file, {table} x {rows // table_rows} = {rows} rows")
        ours, our_seconds, our_peak = run_python_fetch(big, table)
        theirs, their_seconds, their_peak = run_mdb_export(big, table)
    print(f"module fetchall: {ours} rows in {our_seconds:.2f} s = {ours / our_seconds:,.0f} rows/s, "
          f"peak {our_peak / 1024:.0f} MiB")
    print(f"mdb-export:      {theirs} rows in {their_seconds:.2f} s = {theirs / their_seconds:,.0f} rows/s, "
          f"peak {their_peak / 1024:.0f} MiB")
    print(f"ratio (module / mdb-export rows per second): {(ours / our_seconds) / (theirs / their_seconds):.2f}")
    if ours != rows or theirs != rows:
        raise SystemExit(f"row counts differ: file {rows}, module {ours}, mdb-export {theirs}")


if __name__ == "__main__":
    main()
