"""What one statement reads from the file when it reads a table again and
again: the inner side of a correlated subquery, or of a join that no index
serves, is read once per row of the outer side. The file is read for it
about once (at most twice over every table the statement reads, counted
in read calls of this process), and what is kept to spare the reads
serves that statement alone: the next one reads the file again, so that
it answers what the file holds then.

Read calls are the process's own count (syscr of /proc/self/io) around one
execution on a fresh connection."""
import json
import os
import pathlib
import sqlite3
import subprocess
import sys

import pytest

import access
from crosscheck import DATA

NORTHWIND = DATA / "jet3-northwind.mdb"
IO = pathlib.Path("/proc/self/io")

# (statement, the tables it reads and the columns it needs of them)
SHAPES = {
    "correlated average": (
        "SELECT count(*) FROM Orders o WHERE Freight > "
        "(SELECT avg(Freight) FROM Orders o2 WHERE o2.ShipCountry = o.ShipCountry)",
        {"Orders": ["OrderID", "ShipCountry", "ShipName", "Freight"]}),
    "correlated EXISTS": (
        "SELECT count(*) FROM Customers c WHERE EXISTS "
        "(SELECT 1 FROM Orders o WHERE o.ShipName = c.CompanyName AND o.Freight > 100)",
        {"Customers": ["CustomerID", "CompanyName"], "Orders": ["OrderID", "ShipCountry", "ShipName", "Freight"]}),
    "join on no index": (
        "SELECT count(*) FROM Shippers s, Orders o WHERE o.Freight > s.ShipperID * 100",
        {"Shippers": ["ShipperID"], "Orders": ["OrderID", "ShipCountry", "ShipName", "Freight"]}),
}


def read_calls():
    return next(int(line.split()[1]) for line in IO.read_text().splitlines() if line.startswith("syscr"))


def executed(path, sql):
    """The rows of one execution on a fresh read-only connection, and the read calls it made."""
    connection = access.connect(Database=str(path), ReadOnly=True, DisablePooling=True)
    try:
        cursor = connection.cursor()
        before = read_calls()
        rows = cursor.execute(sql).fetchall()
        return rows, read_calls() - before
    finally:
        connection.close()


def expected(connection, sql, tables):
    """The statement's answer from sqlite3 over the rows the connection reads (Currency as the number the
    module hands SQLite)."""
    lite = sqlite3.connect(":memory:")
    cursor = connection.cursor()
    for table, columns in tables.items():
        rows = cursor.execute(f"SELECT {', '.join(columns)} FROM {table}").fetchall()
        lite.execute(f"CREATE TABLE {table} ({', '.join(columns)})")
        lite.executemany(f"INSERT INTO {table} VALUES ({', '.join('?' * len(columns))})",
                         [tuple(float(v) if v is not None and type(v).__name__ == "Decimal" else v for v in r)
                          for r in rows])
    return lite.execute(sql).fetchall()


@pytest.mark.skipif(not IO.exists(), reason="no /proc/self/io to count read calls by")
@pytest.mark.parametrize("shape", SHAPES)
def test_a_table_read_again_within_a_statement_is_read_from_the_file_about_once(shape):
    sql, tables = SHAPES[shape]
    # What reading each table once takes, each on a fresh connection.
    once = sum(executed(NORTHWIND, f"SELECT * FROM {table}")[1] for table in tables)
    rows, reads = executed(NORTHWIND, sql)
    assert reads <= 2 * once, (reads, once)
    connection = access.connect(Database=str(NORTHWIND), ReadOnly=True, DisablePooling=True)
    try:
        assert rows == expected(connection, sql, tables)
    finally:
        connection.close()


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "transaction"])
def test_the_statement_after_a_write_of_the_connection_reads_what_it_wrote(tmp_path, autocommit):
    path = tmp_path / NORTHWIND.name
    path.write_bytes(NORTHWIND.read_bytes())
    connection = access.connect(Database=str(path), autocommit=autocommit, DisablePooling=True)
    try:
        cursor = connection.cursor()
        for shape in ("correlated average", "correlated EXISTS"):
            sql, tables = SHAPES[shape]
            assert cursor.execute(sql).fetchall() == expected(connection, sql, tables)
        cursor.execute("UPDATE Orders SET Freight = Freight * 3 WHERE OrderID % 2 = 0")
        for shape in ("correlated average", "correlated EXISTS"):
            sql, tables = SHAPES[shape]
            assert cursor.execute(sql).fetchall() == expected(connection, sql, tables)
    finally:
        connection.close()


# A fresh process whose module takes file times at whole seconds (the test
# setting ACCESS_TEST_FILE_TIMES), as file systems without nanoseconds give
# them. Within one second: the original bytes are written back, a read-only
# connection answers both correlated statements, and another program writes
# the other version in place (the same size): the file's size and times are
# as the connection took them, so only its pages tell. The connection's next
# statements must answer from the file as it is then, or refuse it.
RACY = r"""
import json, os, sys, time
import access
path, other, statements = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
original = open(path, "rb").read()
other = open(other, "rb").read()
rounds = []
for attempt in range(10):
    time.sleep(1.02 - time.time() % 1)
    second = int(time.time())
    with open(path, "r+b") as f:
        f.write(original)
    connection = access.connect(Database=path, ReadOnly=True, DisablePooling=True)
    cursor = connection.cursor()
    before = [cursor.execute(sql).fetchall() for sql in statements]
    with open(path, "r+b") as f:
        f.write(other)
    if int(time.time()) != second or int(os.stat(path).st_mtime) != second:
        connection.close()
        continue
    after = []
    for sql in statements:
        try:
            after.append(cursor.execute(sql).fetchall())
        except access.OperationalError as e:
            assert "was changed by another program" in str(e), e
            after.append(None)
    connection.close()
    rounds.append([[list(map(list, r)) for r in before], [r and list(map(list, r)) for r in after]])
    if len(rounds) == 2:
        break
print(json.dumps(rounds))
"""


def test_what_a_statement_kept_does_not_answer_the_next_after_a_rewrite_in_place(tmp_path):
    path = tmp_path / NORTHWIND.name
    path.write_bytes(NORTHWIND.read_bytes())
    other = tmp_path / ("other" + NORTHWIND.suffix)
    other.write_bytes(NORTHWIND.read_bytes())
    writer = access.connect(Database=str(other), DisablePooling=True)
    writer.cursor().execute("UPDATE Orders SET Freight = Freight * 3 WHERE OrderID % 2 = 0")
    writer.close()
    assert other.stat().st_size == path.stat().st_size
    statements = [SHAPES[shape][0] for shape in ("correlated average", "correlated EXISTS")]
    answers = {}
    for version in (path, other):
        answers[version] = [[list(r) for r in executed(version, sql)[0]] for sql in statements]
    assert answers[path] != answers[other]
    env = dict(os.environ, ACCESS_TEST_FILE_TIMES="seconds")
    result = subprocess.run([sys.executable, "-c", RACY, str(path), str(other), json.dumps(statements)], env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    rounds = json.loads(result.stdout.splitlines()[-1])
    # (A machine too slow to answer within one second meets no such
    # rewrite: nothing shown then.)
    if not rounds:
        pytest.skip("no round fitted within one second")
    for before, after in rounds:
        assert before == answers[path]
        for got, new in zip(after, answers[other]):
            assert got is None or got == new
