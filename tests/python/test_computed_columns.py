"""A result column without a declared type (an expression, a VALUES list,
CASE, COALESCE, a parameter, an aggregate) gives each row's value as SQLite
computed it: an integer int, a real float, text str, a blob binary, NULL
None, whatever type the rows before it had. The standard library's sqlite3
answers the same SQL over a copy of the same rows as the judge; columns with
a declared type keep their typed values."""
import datetime
import sqlite3
import warnings

import pytest

import access
from crosscheck import DATA

DATES = DATA / "jet4-datetest.mdb"
COLUMNS = ["IDCol", "DateTimeCol", "DateCol", "LongTextCol", "ShortTextCol"]


@pytest.fixture(scope="module")
def both():
    """A cursor on the file and one on an in-memory SQLite table holding
    DateTest's values as SQLite sees them (untyped, so that no affinity
    changes them)."""
    connection = access.connect(Database=str(DATES), ReadOnly=True)
    cursor = connection.cursor()
    cursor.execute("SELECT " + ", ".join(f"quote({c})" for c in COLUMNS) + " FROM DateTest")
    literals = cursor.fetchall()
    mirror = sqlite3.connect(":memory:")
    mirror.execute(f"CREATE TABLE DateTest ({', '.join(COLUMNS)})")
    for row in literals:
        mirror.execute(f"INSERT INTO DateTest VALUES ({', '.join(row)})")
    yield cursor, mirror.cursor()
    mirror.close()
    connection.close()


def typed(rows, blob=access.binary):
    """Rows with each value as (its kind, its value): 1, 1.0 and True
    differ. A blob is the module's binary (sqlite3: bytes)."""
    def one(v):
        if type(v) is blob:
            return ("blob", bytes(v))
        return (type(v).__name__, v)
    return [tuple(one(v) for v in row) for row in rows]


def fetched(cursor, mode):
    if mode == "fetchall":
        return cursor.fetchall()
    if mode == "fetchmany":
        rows = []
        while batch := cursor.fetchmany(2):
            rows.extend(batch)
        return rows
    rows = []
    while (row := cursor.fetchone()) is not None:
        rows.append(row)
    return rows


MIXED = [
    ("values", "SELECT column1, typeof(column1) FROM (VALUES (1), ('1'), (2.5), ('x'), (NULL), (x'0001'), (''),"
               " (x''), (9223372036854775807), (-0.5))", ()),
    ("case", "SELECT CASE WHEN IDCol = 1 THEN 1 WHEN IDCol = 2 THEN IDCol + 0.5 WHEN IDCol = 3 THEN 'three'"
             " WHEN IDCol = 4 THEN NULL ELSE IDCol END FROM DateTest ORDER BY IDCol", ()),
    ("case over whole numbers", "SELECT CASE WHEN IDCol = 1 THEN 1 ELSE IDCol + 0.5 END FROM DateTest ORDER BY IDCol",
     ()),
    ("null first", "SELECT CASE WHEN IDCol < 3 THEN NULL WHEN IDCol % 2 = 0 THEN IDCol * 1.5 ELSE IDCol END,"
                   " CASE WHEN IDCol = 1 THEN NULL ELSE ShortTextCol END FROM DateTest ORDER BY IDCol", ()),
    ("coalesce of a date", "SELECT COALESCE(CASE WHEN IDCol > 3 THEN DateCol END, 'no date'),"
                           " COALESCE(CASE WHEN IDCol < 3 THEN DateTimeCol END, IDCol) FROM DateTest ORDER BY IDCol",
     ()),
    ("parameter", "SELECT CASE WHEN IDCol = 2 THEN ? ELSE IDCol END, ? FROM DateTest ORDER BY IDCol", ("two", 2.5)),
    ("max over mixed", "SELECT IDCol % 2, MAX(CASE WHEN IDCol = 2 THEN 'b' WHEN IDCol = 1 THEN 7.5 ELSE IDCol END)"
                       " FROM DateTest GROUP BY IDCol % 2 ORDER BY 1", ()),
    ("union", "SELECT IDCol + 0 FROM DateTest WHERE IDCol < 3 UNION ALL SELECT ShortTextCol FROM DateTest"
              " UNION ALL SELECT x'ff00'", ()),
]


@pytest.mark.parametrize("mode", ["fetchall", "fetchmany", "fetchone"])
@pytest.mark.parametrize("sql, params", [c[1:] for c in MIXED], ids=[c[0] for c in MIXED])
def test_each_value_is_what_sqlite_computed(both, sql, params, mode):
    ours, theirs = both
    ours.execute(sql, params)
    theirs.execute(sql, params)
    expected = typed(theirs.fetchall(), bytes)
    assert len({kind for row in expected for kind, _ in row}) > 1
    assert typed(fetched(ours, mode)) == expected


def test_executed_again_with_other_parameter_types(both):
    ours, theirs = both
    sql = "SELECT CASE WHEN IDCol % 2 = 0 THEN ? ELSE IDCol END, ? FROM DateTest ORDER BY IDCol"
    for params in [(1.5, "a"), ("x", None), (None, 7), (b"\x00\x02", 2.25), (3, "")]:
        ours.execute(sql, params)
        theirs.execute(sql, params)
        assert typed(ours.fetchall()) == typed(theirs.fetchall(), bytes), params


def test_declared_columns_keep_their_types(both):
    ours, _ = both
    ours.execute("SELECT IDCol, DateCol, ShortTextCol, CASE WHEN IDCol = 1 THEN 'one' ELSE IDCol END"
                 " FROM DateTest WHERE IDCol < 3 ORDER BY IDCol")
    assert ours.fetchall() == [(1, datetime.datetime(2021, 12, 2), "Hello", "one"),
                               (2, datetime.datetime(9999, 1, 1), "Year 1999", 2)]


def test_pandas_reads_what_it_reads_through_sqlite3(both):
    pandas = pytest.importorskip("pandas")
    ours, theirs = both
    sql = ("SELECT IDCol + 0.5 AS half, CASE WHEN IDCol = 1 THEN 1 ELSE IDCol + 0.5 END AS mixed,"
           " CASE WHEN IDCol = 2 THEN 'two' ELSE IDCol END AS anything FROM DateTest ORDER BY IDCol")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # pandas names only sqlite3 and SQLAlchemy
        frame = pandas.read_sql(sql, ours.connection)
    expected = pandas.read_sql(sql, theirs.connection)
    pandas.testing.assert_frame_equal(frame, expected)
    assert str(frame["anything"].dtype) == "object"
