"""Comparisons on Date/Time and Date/Time Extended columns served through
their indexes give the rows SQLite's own comparison gives on a scan.

SQLite compares a date column as its text ("YYYY-MM-DD HH:MM:SS" and a
fraction of a second), so each bound a user writes (a full date and time, a
date alone, a part of a date, fractions of a second, text that is no date,
numbers, blobs, datetime and date parameters) must become a key range that
loses no row. The scan is the same condition compared with 1, which SQLite
does not hand to the table; the rows come by rowid.

Comparisons (=, <, <=, >, >=, BETWEEN) on a column that leads the index
are answered by the walk alone: SQLite does not check their rows again,
so the walk must find exactly a scan's rows for every value, given as a
parameter or written into the statement. So are those on a column that
the index walked for an ORDER BY does not key: the cursor checks them.

The files get rows that make the edges: times before 1899-12-30 (whose
stored fraction runs forward while the day counts back), 1899-12-30 itself
as 0.0, -0.0 and -0.5, milliseconds, a time that rounds to the next
midnight, years before 1000, the first and the last day. Day counts before
the year 1 and after 9999 are refused, and the rows are made without them."""
import datetime
import shutil

import pytest

import access
from crosscheck import DATA

D = datetime.datetime

# Date/Time values: numbers are stored as they stand (days from 1899-12-30).
DATE_ROWS = [
    -1.25, -1.75, -1.0, -2.5, -0.5, -0.0, 0.0, 0.5, 0.99999999999, 1.0,
    D(1899, 12, 29, 6), D(1899, 12, 28, 23, 59, 59, 999000), D(1899, 12, 30, 0, 0, 0, 1000),
    D(1996, 7, 4), D(1996, 7, 4, 10, 0, 0, 500000), D(1996, 7, 4, 10, 0, 0, 123000),
    D(1996, 7, 4, 10, 0, 0, 999000), D(1996, 7, 4, 10, 0, 1), D(1996, 7, 4, 23, 59, 59, 999600),
    D(1996, 7, 1), D(1996, 6, 30, 23, 59, 59, 999000), "1996-07-05 12:00:00.25",
    D(632, 1, 1, 12, 30), D(100, 6, 1), D(1, 1, 1), D(9999, 12, 31, 23, 59, 59, 999000),
    -693594.5, -700000.0, 2958466.0, 3000000.0, None,
]
# Day counts no Date/Time holds: refused, not added.
REFUSED_ROWS = {-693594.5, -700000.0, 2958466.0, 3000000.0}
# Date/Time Extended values: seven digits of a second.
EXT_ROWS = [
    "2021-06-14 22:45:12.1234567", "2021-06-14 22:45:12.0000005", "2021-06-14 22:45:12.5",
    "2021-06-14 22:45:12", "2021-06-14 00:00:00", "2021-06-15", "0001-01-01 00:00:00",
    "9999-12-31 23:59:59.9999999", "1899-12-29 06:00:00.0000001", D(1765, 6, 14, 12, 45, 0, 999999), None,
]

# file, table, date column, index that serves it (None: no index on it),
# the insert of one date :d, the n-th added (None: the file keeps its
# rows), the added dates, and a column whose index an ORDER BY walks
# (None: none).
FILES = [
    ("jet3-northwind.mdb", "Orders", "OrderDate", "OrderDate", "INSERT INTO Orders (OrderDate) VALUES (:d)",
     DATE_ROWS, None),
    ("jet3-indexcodes.mdb", "Table6_desc", "data", "DataIndex",
     "INSERT INTO Table6_desc (name, data) VALUES ('added ' || :n, :d)", DATE_ROWS, None),
    ("jet4-datetest.mdb", "DateTest", "DateTimeCol", None,
     "INSERT INTO DateTest (DateTimeCol) VALUES (:d)", DATE_ROWS, None),
    ("ace12-olddates.accdb", "Table1", "DateField", None, "INSERT INTO Table1 (DateField) VALUES (:d)", DATE_ROWS,
     "ID"),
    ("ace17-extdate.accdb", "Table1", "DateExt", "DateExtAsc", "INSERT INTO Table1 (DateExt) VALUES (:d)", EXT_ROWS,
     "ID"),
    ("ace17-extdate.accdb", "Table1", "DateNormal", None, None, [], "ID"),
]

FIXED_VALUES = [
    "", " ", "-", "0", "0000", "1", "10000", "1011", "1012", "1899-12-30", "1899-12-29 12:00:00",
    "9999-12-31 23:59:59.999", "zzz", "1996", " 1996 ", "1e3", "1996-7-4", 1996, 35000.5, -1.25,
    b"\x00", None, D(1996, 7, 4, 10), datetime.date(1996, 7, 4),
]
OPERATORS = ["=", "<", "<=", ">", ">=", "!="]


def derived_values(text):
    """The forms a user writes about one stored text."""
    return [text, text[:10], text[:7], text[:4], text[:16], text + ".0", text + "5", text[:-1],
            text.replace(" ", "T"), text + " ", text[:-1] + chr(ord(text[-1]) + 1)]


def sample(texts, added):
    """Texts of the column spread over its order, and every added one."""
    texts = sorted(set(t for t in texts if t is not None))
    step = max(1, len(texts) // 16)
    return sorted(set(texts[::step] + texts[-1:] + [t for t in added if t is not None]))


@pytest.fixture(params=FILES, ids=lambda f: f"{f[0]}:{f[2]}")
def dates(request, tmp_path):
    name, table, column, index, insert, rows, walked = request.param
    path = tmp_path / name
    shutil.copyfile(DATA / name, path)
    path.chmod(0o644)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    added = []
    for n, value in enumerate(rows):
        params = {"n": n, "d": value} if ":n" in insert else {"d": value}
        if isinstance(value, float) and value in REFUSED_ROWS:
            with pytest.raises(access.OperationalError, match="does not fit the type of the column"):
                cursor.execute(insert, params)
            continue
        cursor.execute(insert, params)
        cursor.execute(f'SELECT CAST("{column}" AS TEXT) FROM "{table}" WHERE rowid = ?', (cursor.lastrowid,))
        added.append(cursor.fetchone()[0])
    cursor.execute(f'SELECT CAST("{column}" AS TEXT) FROM "{table}"')
    yield cursor, table, column, index, sample([row[0] for row in cursor.fetchall()], added), walked
    connection.close()


def rows_of(cursor, sql, params):
    cursor.execute(sql, params)
    return sorted(row[0] for row in cursor.fetchall())


def literal(value):
    """A value as SQL literal text."""
    if value is None:
        return "NULL"
    if isinstance(value, bytes):
        return "X'" + value.hex() + "'"
    if isinstance(value, (int, float)):
        return repr(value)
    return "'" + str(value).replace("'", "''") + "'"


def check_walking_another_index(cursor, table, walked, condition, params):
    """The rows of the condition while the plan walks the index of `walked` for the ORDER BY: a comparison of the
    date column, which that index does not key, is left to the cursor, which checks the rows as SQLite would."""
    sql = f'SELECT rowid FROM "{table}" WHERE {condition} ORDER BY "{walked}"'
    cursor.execute("EXPLAIN QUERY PLAN " + sql, params)
    plan = " ".join(row[3] for row in cursor.fetchall())
    if ";" in plan and "TEMP B-TREE" not in plan and "!=" not in condition:
        # SQLite reads no date to check the comparison.
        cursor.execute("EXPLAIN " + sql, params)
        assert "VColumn" not in [row[1] for row in cursor.fetchall()], (condition, plan)
    ours = rows_of(cursor, sql, params)
    scanned = rows_of(cursor, f'SELECT rowid FROM "{table}" WHERE ({condition}) = 1', params)
    assert ours == scanned, (condition, params, plan)
    return ";" in plan


def check(cursor, table, index, condition, params, scan_condition=None, written=False):
    """The rows of the condition against those of a scan; where `index` names the column's index, the plan walks
    it, or for values written into the statement (whose range the planner measures in the column's indexes) one of
    the column's indexes or none (a scan, where the range holds most rows)."""
    sql = f'SELECT rowid FROM "{table}" WHERE '
    if index:
        cursor.execute("EXPLAIN QUERY PLAN " + sql + condition, params)
        plan = " ".join(row[3] for row in cursor.fetchall())
        walked = ";" in plan if written else True
        assert plan.endswith(";" + index) or "!=" in condition or written, (condition, plan)
        if "!=" not in condition and " IN " not in condition and walked:
            # The walk answers the comparisons: SQLite reads no date to check them.
            cursor.execute("EXPLAIN " + sql + condition, params)
            assert "VColumn" not in [row[1] for row in cursor.fetchall()], condition
    ours = rows_of(cursor, sql + condition, params)
    scanned = rows_of(cursor, sql + (scan_condition or f"({condition}) = 1"), params)
    assert ours == scanned, (condition, params)


def test_date_comparisons_give_the_rows_of_a_scan(dates):
    cursor, table, column, index, texts, walked = dates
    col = f'"{column}"'
    values = FIXED_VALUES + [v for t in texts for v in derived_values(t)]
    walks = 0
    for value in values:
        for op in OPERATORS:
            check(cursor, table, index, f"{col} {op} ?", (value,))
            # The same value written into the statement.
            check(cursor, table, index, f"{col} {op} {literal(value)}", (), written=True)
            if walked:
                walks += check_walking_another_index(cursor, table, walked, f"{col} {op} ?", (value,))
                walks += check_walking_another_index(cursor, table, walked, f"{col} {op} {literal(value)}", ())
    assert not walked or walks > 0
    picked = texts
    for low, high in zip(picked, picked[1:] + picked[:1]):
        if walked:
            check_walking_another_index(cursor, table, walked, f"{col} BETWEEN ? AND ?", (low[:10], high))
            check_walking_another_index(cursor, table, walked, f"{col} > ? AND {col} <= ?", (low, high[:7]))
        check(cursor, table, index, f"{col} BETWEEN ? AND ?", (low[:10], high))
        check(cursor, table, index, f"{col} > ? AND {col} < ?", (low, high[:7]))
        check(cursor, table, index, f"{col} >= ? AND {col} <= ? AND {col} != ?", (low[:4], high + "0", low))
    check(cursor, table, index, f"{col} IN (?, ?, ?, ?)", (picked[0], picked[-1][:10], 1996, "zzz"))
    if walked:
        check_walking_another_index(cursor, table, walked, f"{col} IN (?, ?, ?, ?)",
                                    (picked[0], picked[-1][:10], 1996, "zzz"))
    # A collation on the comparison: BINARY is the dates' own, another one
    # leaves the comparison to SQLite.
    for value in picked[:4] + ["1996", "x"]:
        for condition in (f"{col} COLLATE BINARY >= ?", f"{col} < ? COLLATE BINARY", f"{col} = ? COLLATE NOCASE",
                          f"{col} COLLATE NOCASE > ? AND {col} <= ?"):
            params = (value,) * condition.count("?")
            assert rows_of(cursor, f'SELECT rowid FROM "{table}" WHERE {condition}', params) == rows_of(
                cursor, f'SELECT rowid FROM "{table}" WHERE ({condition}) = 1', params), (condition, value)


def test_date_joins_give_the_rows_of_a_scan(dates):
    cursor, table, column, index, texts, _ = dates
    probes = texts + [t[:10] for t in texts] + ["x", "1996"]
    marks = ", ".join("(?)" for _ in probes)
    join = (f'SELECT t.rowid FROM (SELECT column1 AS d FROM (VALUES {marks})) v '
            f'JOIN "{table}" t ON ')
    cursor.execute("EXPLAIN QUERY PLAN " + join + f't."{column}" = v.d', probes)
    plan = " ".join(row[3] for row in cursor.fetchall())
    assert not index or plan.endswith(";" + index), plan
    for op in ("=", "<", ">="):
        ours = rows_of(cursor, join + f't."{column}" {op} v.d', probes)
        scanned = rows_of(cursor, join + f'(t."{column}" {op} v.d) = 1', probes)
        assert ours == scanned, op
