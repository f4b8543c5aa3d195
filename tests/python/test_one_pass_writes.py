"""UPDATE and DELETE that SQLite runs in one pass: where the plan names one
row at most (equality on a unique key), SQLite writes the row while its
scan cursor still stands on it, with the row's values read lazily by that
cursor. Every step is compared with the same statements on a plain sqlite3
copy of the rows; the written file is checked by jet-check and mdb-export.
And text the scan hands to SQLite arrives whole, NULs inside and all."""
import sqlite3

import pytest

import access
from crosscheck import assert_file_holds
from test_writes import KEYED, assert_checks_clean, copy_of


def copy_with_twin(tmp_path, name, table, key, text):
    """A copy of the file, a connection to it, and a sqlite3 table t (k, v)
    holding the copy's (key, text) rows."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    lite = sqlite3.connect(":memory:")
    lite.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)")
    cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}]")
    lite.executemany("INSERT INTO t VALUES (?, ?)", cursor.fetchall())
    return path, connection, lite


# Statements with {t}, {k}, {v} for the table, its key and its text column,
# and whether SQLite runs each in one pass.
STEPS = [
    ("UPDATE {t} SET {v} = {v} || '+' WHERE {k} = 1", True),
    ("UPDATE {t} SET {v} = {v} || '-' WHERE {k} IN (1, 2)", False),
    # The row's own columns, read by the cursor standing on it, feed its update.
    ("UPDATE {t} SET {v} = {v} || {k} || {v} WHERE {k} = 2", True),
    # The key moves in the index the plan walks.
    ("UPDATE {t} SET {k} = {k} + 1000 WHERE {k} = 102", True),
    ("UPDATE {t} SET {v} = {v} || '*' WHERE {k} = 1102", True),
    ("DELETE FROM {t} WHERE {k} = 101", True),
    ("DELETE FROM {t} WHERE {k} BETWEEN 200 AND 260", False),
]


def one_pass(cursor, sql, params):
    cursor.execute("EXPLAIN " + sql, params)
    ops = {row[1] for row in cursor.fetchall()}
    return "VNext" not in ops and "OpenEphemeral" not in ops


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_one_pass_writes_give_the_rows_of_a_plain_copy(tmp_path, name, table, key, text):
    path, connection, lite = copy_with_twin(tmp_path, name, table, key, text)
    cursor = connection.cursor()
    # Rows of short texts fill pages, so that a row whose text grows moves.
    short = [(k, "s") for k in range(100, 400)]
    cursor.executemany(f"INSERT INTO [{table}] ([{key}], [{text}]) VALUES (?, ?)", short)
    lite.executemany("INSERT INTO t VALUES (?, ?)", short)

    def same_rows(label):
        cursor.execute(f"SELECT [{key}], [{text}] FROM [{table}] ORDER BY [{key}]")
        assert cursor.fetchall() == lite.execute("SELECT k, v FROM t ORDER BY k").fetchall(), label

    def step(sql, params=(), expect_one_pass=True):
        ours = sql.format(t=f"[{table}]", k=f"[{key}]", v=f"[{text}]")
        assert one_pass(cursor, ours, params) == expect_one_pass, ours
        cursor.execute(ours, params)
        lite.execute(sql.format(t="t", k="k", v="v"), params)
        same_rows(ours)

    for sql, expect_one_pass in STEPS:
        step(sql, expect_one_pass=expect_one_pass)
    # Texts that grow to the column's length move rows off their full
    # pages; each row is updated again after its move.
    grown = "g" * 40
    for k in range(100, 400, 3):
        step("UPDATE {t} SET {v} = :v WHERE {k} = :k", {"v": grown, "k": k})
    for k in range(100, 400, 7):
        step("UPDATE {t} SET {v} = substr({v}, 1, 20) || {k} WHERE {k} = :k", {"k": k})
        step("DELETE FROM {t} WHERE {k} = :k", {"k": k + 1})
    connection.close()

    expected = lite.execute("SELECT k, v FROM t ORDER BY k").fetchall()
    assert_file_holds(path, table, key, text, expected)


@pytest.mark.parametrize("name, table, key, text", KEYED)
def test_text_with_a_nul_inside_is_read_whole(tmp_path, name, table, key, text):
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    for value in ["a\x00b", "\x00", "ab\x00"]:
        cursor.execute(f"UPDATE [{table}] SET [{text}] = :v WHERE [{key}] = 1", {"v": value})
        cursor.execute(f"SELECT [{text}], [{text}] || 'z' FROM [{table}] WHERE [{key}] = 1")
        assert cursor.fetchall() == [(value, value + "z")]
    connection.close()
