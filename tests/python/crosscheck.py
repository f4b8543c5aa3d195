"""The cross-check against mdbtools that the jet-dump test and the module
test share: the test files, mdb-export's rows, the comparison of one value
and the list of columns mdbtools is known to read wrongly.

Rows are compared in jet-dump's JSON form (the module's rows are turned into
it first): numbers as numbers, Currency and Decimal as their digits, dates as
"YYYY-MM-DD HH:MM:SS", bytes as "0x" and hexadecimal digits.
"""
import datetime
import decimal
import os
import pathlib
import shutil
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The shared test files: the folder ACCESS_TEST_DATA names, else
# ../shared/data beside the checkout (the C++ tests and scripts/test take
# the same variable).
DATA = pathlib.Path(os.environ.get("ACCESS_TEST_DATA") or ROOT.parent / "shared" / "data")
BUILD = pathlib.Path(os.environ.get("ACCESS_BUILD_DIR", ROOT / "build"))
JET_DUMP = BUILD / "tools" / "jet-dump"
HAVE_MDBTOOLS = shutil.which("mdb-export") is not None

NULL = "\x01NULL\x01"

CALCULATED = "mdbtools does not unwrap calculated columns (it reads the stored wrapper as the value)"
# (file, table, column) -> why mdbtools' value cannot be trusted.
KNOWN_MDBTOOLS_FAULTS = {
    ("ace16-bigint.accdb", "Table", "Numeric"): "mdbtools does not read Large Number columns (prints NULL)",
    ("ace17-extdate.accdb", "Table1", "DateExt"): "mdbtools does not read Date/Time Extended (prints NULL)",
    ("ace17-extdate.accdb", "Table1", "DateNormalCalc"): CALCULATED,
    ("ace14-emoticons.accdb", "data", "data"):
        "mdbtools prints characters outside the Basic Multilingual Plane as '??'",
    ("jet4-queries3.mdb", "People", "Name"):
        "mdbtools prints characters outside the Basic Multilingual Plane as '??'",
    ("jet4-uniqkeys.mdb", "Codes", "Code"):
        "mdbtools prints characters outside the Basic Multilingual Plane as '??'",
    ("ace14-uniqkeys.accdb", "Codes", "Code"):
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

def run(*args, check=True):
    r = subprocess.run([str(JET_DUMP), *map(str, args)], capture_output=True, timeout=120)
    if check and r.returncode != 0:
        raise AssertionError(f"jet-dump {args} failed: {r.stderr.decode(errors='replace')}")
    return r


def assert_checks_clean(path):
    """jet-check finds nothing wrong with the file (when it is built)."""
    checker = BUILD / "tools" / "jet-check"
    if checker.exists():
        r = subprocess.run([str(checker), str(path)], capture_output=True, timeout=120)
        assert r.returncode == 0, r.stdout.decode()[-3000:]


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
    if type_code in (10, 12) and "\ufffd" in ours:
        # A byte the file's code page leaves undefined: U+FFFD here, "?"
        # in mdbtools.
        return ours.replace("\ufffd", "?") == value
    return ours == value


def copy_of(tmp_path, name):
    """A writable copy of the test file `name` in `tmp_path`."""
    target = tmp_path / name
    shutil.copyfile(DATA / name, target)
    target.chmod(0o644)
    return target


def read_rows(path, sql, params=()):
    """The rows of `sql` through a read-only connection of its own."""
    import access
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(sql, params)
        return cursor.fetchall()
    finally:
        connection.close()


def assert_file_holds(path, table, key, text, expected):
    """The file read anew, by the module and by mdb-export, holds exactly
    the (key, text) rows expected, and passes jet-check."""
    import access
    again = access.connect(Database=str(path), ReadOnly=True)
    check = again.cursor()
    check.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
    assert check.fetchall() == expected
    again.close()
    assert_checks_clean(path)
    if HAVE_MDBTOOLS:
        names, rows = mdb_rows(path, table)
        k, v = names.index(key), names.index(text)
        assert sorted((int(row[k][0]), row[v][0]) for row in rows) == expected


def data_files():
    return sorted(p for p in DATA.iterdir() if p.suffix in (".mdb", ".accdb"))


def readable_files():
    """Every test file but the encrypted one, which must be refused."""
    return [p for p in data_files() if p.name != "ace14-encrypted.accdb"]


def user_tables(path):
    r = subprocess.run(["mdb-tables", "-1", str(path)], capture_output=True, timeout=60)
    return [t for t in r.stdout.decode("utf-8").splitlines() if t]


# System tables Jet writes for itself keep their descriptors in name order
# while their column numbers follow the order Jet defined them in.
JET_NAME_ORDER_TABLES = ("MSysObjects", "MSysCompactError")


def assert_rows_match_mdbtools(path, table, names, schema, rows):
    """Our rows (jet-dump's JSON form) against mdb-export's; schema holds
    (name, type code, scale) per column."""
    their_names, their_rows = mdb_rows(path, table)
    if table in JET_NAME_ORDER_TABLES and sorted(names) == sorted(their_names):
        # mdbtools lists these tables' columns by column number, we by
        # descriptor (name) order: the same columns, put in our order.
        where = [their_names.index(n) for n in names]
        their_names = names
        their_rows = [[row[i] for i in where] for row in their_rows]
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
