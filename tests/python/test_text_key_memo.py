"""Whether a text index holds keys another engine wrote (texts no sort table
confirms, keyed that engine's own way) is learned once and kept: within a
connection, and across the connections of the process while the file stands
as it was read. Lookups, equalities and ranges compared in Access's order
must give the rows a scan gives on files with and without such keys, in a
fresh connection and a warm one, after writes that remove such rows or add
their texts back (keyed by the module), inside a transaction that removes
them and is rolled back, and after another program puts the other engine's
keys back into the same file."""
import pytest

import access
from crosscheck import copy_of

# File, table, text column, the column the rows are told by, and texts to
# compare with besides the stored ones.
FILES = [
    ("jet4-otherkeys.mdb", "Odd", "T", "ID", ["\ue001", "\ue001X", "\ue000", "none", "a", ""]),
    ("jet4-queries3.mdb", "People", "Name", "ID", ["flora díaz", "FLORA DIAZ", "\u9fa5", "zz", ""]),
    ("jet4-uniqkeys.mdb", "Codes", "Code", "Code", ["FINAL", "flat жук 7", "x", "abc", ""]),
]
COMPARISONS = [("= ?", lambda t: (t,)), ("<= ?", lambda t: (t,)), (">= ?", lambda t: (t,)),
               ("< ?", lambda t: (t,)), ("BETWEEN ? AND ?", lambda t: ("a", t)),
               ("BETWEEN ? AND ?", lambda t: (t, "zz")),
               ("IN (?, ?)", lambda t: (t, "zz")), ("IN (?, ?)", lambda t: ("none", t))]


def foreign(text):
    """Texts of the characters those files' other engine keyed its own way
    (private-use, ligatures, characters beyond the basic plane)."""
    return text is not None and any(ord(c) >= 0xE000 for c in text)


def check(path, table, column, tell, more, connection=None):
    """Every comparison in Access's order gives the rows of a scan; run twice (fresh, then warm)."""
    own = connection is None
    connection = connection or access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f"SELECT {column} FROM {table}")
    texts = [r[0] for r in cursor.fetchall() if r[0] is not None] + more
    for _ in range(2):
        for text in texts:
            for comparison, params in COMPARISONS:
                condition = f"{column} COLLATE ACCESS {comparison}"
                cursor.execute(f"SELECT {tell} FROM {table} WHERE {condition}", params(text))
                found = sorted(r[0] for r in cursor.fetchall())
                cursor.execute(f"SELECT {tell} FROM {table} WHERE ({condition}) = 1", params(text))
                assert found == sorted(r[0] for r in cursor.fetchall()), (condition, params(text))
    if own:
        connection.close()


def rewrite(path, table, column, rows, names, insert=True):
    """The rows deleted (and, with `insert`, written again by the module)."""
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f"DELETE FROM {table} WHERE {column} IN ({', '.join('?' * len(rows))})",
                   [r[names.index(column)] for r in rows])
    if insert:
        cursor.executemany(f"INSERT INTO {table} ({', '.join(names)}) VALUES ({', '.join('?' * len(names))})", rows)
    connection.close()


@pytest.mark.parametrize("name, table, column, tell, more", FILES, ids=[f[0] for f in FILES])
def test_text_comparisons_give_the_rows_of_a_scan_however_the_keys_came(tmp_path, name, table, column, tell, more):
    path = copy_of(tmp_path, name)
    stored = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute(f"SELECT * FROM {table}")
    names = [d[0] for d in cursor.description]
    rows = [tuple(r) for r in cursor.fetchall() if foreign(r[names.index(column)])]
    connection.close()
    assert rows
    # The same texts keyed by the module: fresh connections, the second
    # one after another of the process read the file.
    rewrite(path, table, column, rows, names)
    check(path, table, column, tell, more)
    check(path, table, column, tell, more)
    # Another program puts the other engine's keys back into the same file
    # (in place: the file the same, its contents other).
    with open(path, "r+b") as f:
        f.write(stored)
        f.truncate()
    # Its rows deleted in a transaction that is rolled back: what the
    # transaction read is no answer for the file.
    connection = access.connect(Database=str(path), autocommit=False)
    connection.cursor().execute(f"DELETE FROM {table} WHERE {column} IN ({', '.join('?' * len(rows))})",
                                [r[names.index(column)] for r in rows])
    check(path, table, column, tell, more, connection)
    connection.rollback()
    check(path, table, column, tell, more, connection)
    connection.close()
    check(path, table, column, tell, more)
    check(path, table, column, tell, more)
    # Deleted for good, then written back by the module.
    rewrite(path, table, column, rows, names, insert=False)
    check(path, table, column, tell, more)
    connection = access.connect(Database=str(path))
    connection.cursor().executemany(f"INSERT INTO {table} ({', '.join(names)}) VALUES ({', '.join('?' * len(names))})",
                                    rows)
    check(path, table, column, tell, more, connection)
    connection.close()
    check(path, table, column, tell, more)


# A fresh process whose module takes file times at whole seconds (the test
# setting ACCESS_TEST_FILE_TIMES), as file systems without nanoseconds give
# them. The module rewrites People's rows that the other engine keyed (its
# own keys now); a connection learns that no such key is left, either
# within the second of that write ("look") or a second later, before
# another connection's INSERT ("commit"); then another program writes the
# original bytes back in place within the second of the last write, the
# size unchanged. The file's state is as it was (or as this process's own
# commit left it), and a fresh connection must not trust what was learned.
RACY = r"""
import os, sys, time
import access
path, how = sys.argv[1], sys.argv[2]
original = open(path + ".orig", "rb").read()
sql = "SELECT ID FROM People WHERE {} ORDER BY ID"
condition = "Name COLLATE ACCESS BETWEEN 'a' AND 'FLORA D\u00cdAZ'"

def learn():
    connection = access.connect(Database=path)
    connection.cursor().execute(sql.format("Name = 'zz' COLLATE ACCESS")).fetchall()
    connection.close()

done = 0
for attempt in range(10):
    with open(path, "r+b") as f:
        f.write(original)
        f.truncate()
    connection = access.connect(Database=path)
    cursor = connection.cursor()
    cursor.execute("SELECT * FROM People")
    columns = [d[0] for d in cursor.description]
    rows = [tuple(r) for r in cursor.fetchall() if r[1] is not None and any(ord(c) >= 0xE000 for c in r[1])]
    connection.close()
    # From just after a second begins: all of it within that second.
    time.sleep(1.02 - time.time() % 1)
    second = int(time.time())
    connection = access.connect(Database=path)
    cursor = connection.cursor()
    # (By ID: nothing about the text keys is learned before the rewrite.)
    cursor.execute("DELETE FROM People WHERE ID IN (%s)" % ", ".join("?" * len(rows)), [r[0] for r in rows])
    cursor.executemany("INSERT INTO People (%s) VALUES (%s)" % (", ".join(columns), ", ".join("?" * len(columns))),
                       rows)
    connection.close()
    if how == "commit":
        time.sleep(1.02 - time.time() % 1)
        learn()
        time.sleep(1.02 - time.time() % 1)
        second = int(time.time())
        connection = access.connect(Database=path)
        connection.cursor().execute("INSERT INTO People (ID, Name) VALUES (100, 'Zed')")
        connection.close()
    else:
        learn()
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(original)
    if int(time.time()) != second or int(os.stat(path).st_mtime) != second or os.path.getsize(path) != size:
        continue
    connection = access.connect(Database=path)
    cursor = connection.cursor()
    walked = [r[0] for r in cursor.execute(sql.format(condition)).fetchall()]
    scanned = [r[0] for r in cursor.execute(sql.format("(%s) = 1" % condition)).fetchall()]
    connection.close()
    assert 1 in scanned and walked == scanned, (walked, scanned)
    done += 1
    if done == 3:
        break
print("rounds", done)
"""


@pytest.mark.parametrize("how", ["look", "commit"])
def test_an_answer_from_a_look_within_the_file_times_step_is_not_trusted(tmp_path, how):
    import os
    import subprocess
    import sys
    path = copy_of(tmp_path, "jet4-queries3.mdb")
    (tmp_path / "jet4-queries3.mdb.orig").write_bytes(path.read_bytes())
    env = dict(os.environ, ACCESS_TEST_FILE_TIMES="seconds")
    result = subprocess.run([sys.executable, "-c", RACY, str(path), how], env=env, capture_output=True, text=True,
                            timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    # (A machine too slow to write and read within one second meets no
    # racy look: nothing shown then.)
    if result.stdout.split()[-1] == "0":
        pytest.skip("no round fitted within one second")


# Inside a transaction the module's index changes stay in the index's page
# cache until a commit or the next savepoint: what was learned of the keys
# (the memo of another engine's keys, the list of another engine's entries)
# is judged against the index as it stands there. Debug builds (the
# sanitizer run) check both at every statement; every build compares the
# lookups with a scan.
RANGE = "{} COLLATE ACCESS BETWEEN 'a' AND 'm'"
IN_TRANSACTION = [
    ("ace14-bigindex.accdb", "Table1", "col1", ["BEGIN", "INSERT INTO Table1 (col1) VALUES ('\ufb01x')"]),
    ("ace14-bigindex.accdb", "Table1", "col1", ["SAVEPOINT s", "INSERT INTO Table1 (col1) VALUES ('\ufb01x')"]),
    ("jet4-testv2003.mdb", "Table1", "A", ["BEGIN", "INSERT INTO Table1 (A) VALUES ('\ufb01x')"]),
    ("ace14-uniqkeys.accdb", "Codes", "Code",
     ["BEGIN", "INSERT INTO Codes (Code) VALUES ('fz1\ufb01\u00e9')",
      "UPDATE Codes SET Code = substr(Code || '+grow+grow', 1, 20) WHERE rowid % 3 = 0",
      "DELETE FROM Codes WHERE rowid % 7 = 1"]),
]


@pytest.mark.parametrize("name, table, column, statements", IN_TRANSACTION,
                         ids=[f"{c[0]}-{c[3][0].split()[0]}-{len(c[3])}" for c in IN_TRANSACTION])
def test_what_was_learned_of_the_keys_holds_inside_a_transaction(tmp_path, name, table, column, statements):
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()

    def both():
        walked = cursor.execute(f"SELECT count(*) FROM {table} WHERE {RANGE.format(column)}").fetchone()[0]
        scanned = cursor.execute(f"SELECT count(*) FROM {table} WHERE ({RANGE.format(column)}) = 1").fetchone()[0]
        assert walked == scanned
        return walked

    try:
        before = both()
        for sql in statements:
            cursor.execute(sql)
        both()
        texts = sorted(r[0] for r in cursor.execute(f"SELECT {column} FROM {table}").fetchall() if r[0] is not None)
        cursor.execute("ROLLBACK")
        assert both() == before
    finally:
        connection.close()
    assert texts
