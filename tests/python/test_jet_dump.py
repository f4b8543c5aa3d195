"""Cross-check of the Access file storage against an independent reader.

Every user table of every file in the shared test data is read with
tools/jet-dump and with mdb-export (mdbtools); the values must agree, compared
as values (numbers numerically, dates as dates, text and bytes exactly).
Where mdbtools is known to read a column wrongly, KNOWN_MDBTOOLS_FAULTS names
the column and says why, and that column is checked for presence only.
"""
import datetime
import decimal
import json
import os
import pathlib
import shutil
import struct
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT.parent / "shared" / "data"
BUILD = pathlib.Path(os.environ.get("ACCESS_BUILD_DIR", ROOT / "build"))
JET_DUMP = BUILD / "tools" / "jet-dump"

NULL = "\x01NULL\x01"

CALCULATED = "mdbtools does not unwrap calculated columns (it reads the stored wrapper as the value)"
# (file, table, column) -> why mdbtools' value cannot be trusted.
KNOWN_MDBTOOLS_FAULTS = {
    ("ace16-bigint.accdb", "Table", "Numeric"): "mdbtools does not read Large Number columns (prints NULL)",
    ("ace17-extdate.accdb", "Table1", "DateExt"): "mdbtools does not read Date/Time Extended (prints NULL)",
    ("ace17-extdate.accdb", "Table1", "DateNormalCalc"): CALCULATED,
    ("ace14-emoticons.accdb", "data", "data"):
        "mdbtools prints characters outside the Basic Multilingual Plane as '??'",
    ("ace12-unsupported.accdb", "Test", "UnknownVar"): "mdbtools prints columns of type 0x46 as NULL",
    ("ace12-unsupported.accdb", "Test", "UnknownFix"): "mdbtools prints columns of type 0x47 as NULL",
}
for _column in ("LastFirst", "LastFirstLen", "MonthlySalary", "IsRich", "AllNames", "WeeklySalary",
                "SalaryTest", "BoolTest", "DecimalTest", "FloatTest", "BigNumTest"):
    KNOWN_MDBTOOLS_FAULTS[("ace14-calc.accdb", "Table1", _column)] = CALCULATED
# mdbtools prints Date/Time values before 1900-01-01 wrongly (for example
# "1900-01-00" for 1899-12-31), and also those of the year 9999; such values
# are checked for presence only, in every Date/Time column
# (ace12-olddates.accdb, jet4-datetest.mdb and the time-only values of
# jet3-indexcodes.mdb have them).
MDBTOOLS_DATE_FLOOR = datetime.datetime(1900, 1, 1)
MDBTOOLS_DATE_CEILING = datetime.datetime(9999, 1, 1)

pytestmark = [
    pytest.mark.skipif(not JET_DUMP.exists(), reason="jet-dump is not built"),
    pytest.mark.skipif(shutil.which("mdb-export") is None, reason="mdbtools is not installed"),
]


def data_files():
    return sorted(p for p in DATA.iterdir() if p.suffix in (".mdb", ".accdb"))


def run(*args, check=True):
    r = subprocess.run([str(JET_DUMP), *map(str, args)], capture_output=True, timeout=120)
    if check and r.returncode != 0:
        raise AssertionError(f"jet-dump {args} failed: {r.stderr.decode(errors='replace')}")
    return r


def parse_csv(text):
    """Rows of (value, quoted) pairs; keeps whether a field was quoted."""
    rows, row, field, quoted, i, n = [], [], [], False, 0, len(text)
    in_quotes = False
    while i < n:
        c = text[i]
        if in_quotes:
            if c == '"':
                if i + 1 < n and text[i + 1] == '"':
                    field.append('"')
                    i += 1
                else:
                    in_quotes = False
            else:
                field.append(c)
        elif c == '"':
            in_quotes, quoted = True, True
        elif c == ",":
            row.append(("".join(field), quoted))
            field, quoted = [], False
        elif c == "\n":
            row.append(("".join(field), quoted))
            rows.append(row)
            row, field, quoted = [], [], False
        else:
            field.append(c)
        i += 1
    if field or row:
        row.append(("".join(field), quoted))
        rows.append(row)
    return rows


def mdb_rows(path, table):
    r = subprocess.run(
        ["mdb-export", "-0", NULL, "-b", "hex", "-T", "%Y-%m-%d %H:%M:%S", "-D", "%Y-%m-%d %H:%M:%S",
         str(path), table], capture_output=True, timeout=120)
    assert r.returncode == 0, r.stderr
    rows = parse_csv(r.stdout.decode("utf-8"))
    return [v for v, _ in rows[0]], rows[1:]


def to_date(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")


def same(type_code, scale, ours, theirs):
    """True when our JSON value and mdbtools' CSV field mean the same value."""
    value, quoted = theirs
    if value == NULL and not quoted:
        return ours is None
    if ours is None:
        return False
    if type_code == 1:
        return ours == (value not in ("0", "FALSE", "false"))
    if type_code in (2, 3, 4, 18, 19):
        return ours == int(value)
    if type_code in (5, 16):
        return decimal.Decimal(ours) == decimal.Decimal(value)
    if type_code == 6:
        return abs(ours - float(value)) <= 1e-6 * max(1.0, abs(ours))
    if type_code == 7:
        return abs(ours - float(value)) <= 1e-9 * max(1.0, abs(ours))
    if type_code == 8:
        if not MDBTOOLS_DATE_FLOOR <= to_date(ours) < MDBTOOLS_DATE_CEILING:
            return True
        return abs((to_date(ours) - to_date(value)).total_seconds()) <= 1
    if type_code in (9, 11, 13, 0xFF):
        return ours.upper() == ("0x" + value).upper() or (ours == "0x" and value == "")
    if type_code == 15:
        # mdbtools' hex mode prints the GUID's text as hex, and that text
        # lacks the hyphen between the fourth and fifth group.
        text = bytes.fromhex(value).decode("ascii") if value[:2] == "7B" else value
        return ours.lower().replace("-", "") == text.lower().replace("-", "")
    return ours == value


def user_tables(path):
    r = subprocess.run(["mdb-tables", "-1", str(path)], capture_output=True, timeout=60)
    return [t for t in r.stdout.decode("utf-8").splitlines() if t]


def cases():
    for path in data_files():
        if path.name == "ace14-encrypted.accdb":
            continue
        for table in user_tables(path):
            yield pytest.param(path, table, id=f"{path.name}:{table}")


def test_table_lists_agree():
    for path in data_files():
        if path.name == "ace14-encrypted.accdb":
            continue
        ours = run(path).stdout.decode("utf-8").splitlines()
        # Same tables; mdbtools lists catalog rows that were moved into
        # overflow rows in another order, so the order is not compared.
        assert sorted(ours) == sorted(user_tables(path)), path.name


@pytest.mark.parametrize("path,table", list(cases()))
def test_rows_agree_with_mdbtools(path, table):
    schema = json.loads(run("--schema", path, table).stdout)
    lines = run(path, table).stdout.decode("utf-8").split("\n")[:-1]
    names = json.loads(lines[0])
    rows = [json.loads(line) for line in lines[1:]]
    assert names == [c[0] for c in schema]
    schema = [c[:3] for c in schema]
    their_names, their_rows = mdb_rows(path, table)
    assert names == their_names
    assert len(rows) == len(their_rows)

    def row_matches(ours, theirs):
        assert len(ours) == len(theirs) == len(names)
        for (name, type_code, scale), a, b in zip(schema, ours, theirs):
            if (path.name, table, name) in KNOWN_MDBTOOLS_FAULTS:
                continue
            if not same(type_code, scale, a, b):
                return f"column {name!r}: ours {a!r}, mdbtools {b!r}"
        return None

    # Rows moved to overflow rows are listed by mdbtools where their data
    # lives, by us where their row header is: match rows, not positions.
    unused = list(range(len(their_rows)))
    for r, ours in enumerate(rows):
        if r in unused and row_matches(ours, their_rows[r]) is None:
            unused.remove(r)
            continue
        for k in unused:
            if row_matches(ours, their_rows[k]) is None:
                unused.remove(k)
                break
        else:
            why = row_matches(ours, their_rows[r]) if r < len(their_rows) else "no row left"
            raise AssertionError(f"row {r} has no equal row in mdb-export: {why}")


VERSION_BY_BYTE = {0: "Jet3", 1: "Jet4", 2: "ACE12", 3: "ACE14", 5: "ACE16", 6: "ACE17"}
MDB_VER = {"JET3": "Jet3", "JET4": "Jet4", "ACE12": "ACE12", "ACE14": "ACE14", "ACE15": "ACE16",
           "ACE16": "ACE16", "ACE17": "ACE17"}


@pytest.mark.parametrize("path", [p for p in data_files() if p.name != "ace14-encrypted.accdb"],
                         ids=lambda p: p.name)
def test_info_reports_version_page_size_and_code_page(path):
    info = json.loads(run("--info", path).stdout)
    version = VERSION_BY_BYTE[path.read_bytes()[20]]
    assert info["version"] == version
    assert info["page_size"] == (2048 if version == "Jet3" else 4096)
    assert info["code_page"] == 1252
    assert info["sort_order"] == 1033
    mdb_ver = subprocess.run(["mdb-ver", str(path)], capture_output=True).stdout.decode().strip()
    if mdb_ver in MDB_VER:
        assert MDB_VER[mdb_ver] == version


def refusal(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    r = run("--info", path, check=False)
    return r.returncode, r.stderr.decode().strip()


def test_refusals_carry_exact_messages(tmp_path):
    jet4 = (DATA / "jet4-query.mdb").read_bytes()
    assert run("--info", DATA / "ace14-encrypted.accdb", check=False).stderr.decode().strip() == \
        "Encrypted databases are not supported yet"
    assert refusal(tmp_path, "empty.mdb", b"") == (1, "Empty database file")
    assert refusal(tmp_path, "short.mdb", jet4[:20]) == (1, "Empty database file")
    assert refusal(tmp_path, "version.mdb", jet4[:20] + b"\x04" + jet4[21:]) == (1, "Unsupported database verson")
    assert refusal(tmp_path, "truncated.mdb", jet4[:3000]) == \
        (1, "Failed attempting to read 4096 bytes from page 0, only read 3000")
    r = run(DATA / "jet4-query.mdb", "NoSuchTable", check=False)
    assert (r.returncode, r.stderr.decode().strip()) == \
        (1, 'Table "NoSuchTable" is not found in the system catalog')
    r = run(DATA / "ace12-linker.accdb", "Table2", check=False)
    assert r.returncode == 1
    assert r.stderr.decode().startswith('Linked table "Table2": its database ')


@pytest.mark.skipif(not (ROOT / "build" / "tools" / "jet-dump").exists(), reason="the default build is not there")
def test_demo_lists_tables_and_prints_rows():
    demo = ROOT / "scripts" / "demo"
    r = subprocess.run([str(demo), str(DATA / "jet3-northwind.mdb")], capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr
    out = r.stdout.decode("utf-8")
    assert '"version": "Jet3"' in out
    assert "  Shippers\n" in out and "  Umsätze\n" in out
    r = subprocess.run([str(demo), str(DATA / "jet3-northwind.mdb"), "Shippers"], capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.decode("utf-8").split("\n")
    assert json.loads(lines[0]) == ["ShipperID", "CompanyName", "Phone"]
    assert json.loads(lines[1]) == [1, "Speedy Express", "(503) 555-9831"]
    r = subprocess.run([str(demo), str(DATA / "ace14-encrypted.accdb")], capture_output=True, timeout=300)
    assert r.returncode == 1
    assert r.stderr.decode().strip() == "Encrypted databases are not supported yet"


def test_values_mdbtools_misreads_checked_by_own_computation():
    # Characters outside the Basic Multilingual Plane: the key is the code
    # point stored between two "a".
    lines = run(DATA / "ace14-emoticons.accdb", "data").stdout.decode("utf-8").splitlines()
    rows = [json.loads(line) for line in lines[1:]]
    assert rows and all(text == "a" + chr(key) + "a" for key, text in rows)
    # Dates before 1900: each date's day number (days since 1899-12-30, as
    # the double the file stores) must be in the file, and ours must read it.
    base = datetime.date(1899, 12, 30)
    for name, table, column in (("ace12-olddates.accdb", "Table1", 1), ("jet4-datetest.mdb", "DateTest", 1),
                                ("jet4-datetest.mdb", "DateTest", 2)):
        raw = (DATA / name).read_bytes()
        lines = run(DATA / name, table).stdout.decode("utf-8").splitlines()
        old = [r[column] for r in map(json.loads, lines[1:]) if r[column] < "1900"]
        assert old, name
        for text in old:
            assert text.endswith(" 00:00:00"), text
            days = (datetime.date.fromisoformat(text[:10]) - base).days
            assert struct.pack("<d", float(days)) in raw, (name, text)
