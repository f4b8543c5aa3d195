"""Unique indexes whose entries another engine keyed: a value the index
holds is refused again, by the module's order of texts, whatever key the
other engine stored for it; and jet-check reports two rows equal under a
unique index.

jet4-uniqkeys.mdb and ace14-uniqkeys.accdb hold table Codes (Code, the
primary key; Note) with texts another engine keyed its own way (astral
characters, ligatures). Every test writes to a copy in a temporary folder."""
import json
import re
import subprocess

import pytest

import access
from crosscheck import BUILD, assert_checks_clean, copy_of, read_rows
from test_update_paths import PATHS, planted_copy, run_on_path

FILES = ["jet4-uniqkeys.mdb", "ace14-uniqkeys.accdb"]
CODES = ["a😀b", "x😀", "𝄞 clef", "ﬁnal", "ﬂat Жук 7", "дом ﬁx-б", "abc", "Zoë", "Œuvre", "naïve café"]

# Each stored code given again, as it reads, in other case, and the
# ligature spelled out (equal under the index's order as the module
# compares texts): by an INSERT and by an UPDATE of another row.
REPEATS = [*CODES, "ABC", "A😀B", "дом fix-б", "FINAL"]
HOW = ["autocommit", "begin"]


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("name", FILES)
def test_a_stored_code_given_again_is_refused_and_nothing_is_written(tmp_path, name, how):
    path = copy_of(tmp_path, name)
    original = path.read_bytes()
    assert sorted(r[0] for r in read_rows(path, "SELECT Code FROM Codes")) == sorted(CODES)
    refused = []
    for code in REPEATS:
        for sql, params in [("INSERT INTO Codes (Code, Note) VALUES (?, 'again')", (code,)),
                            ("UPDATE Codes SET Code = ? WHERE Code = ?", (code, "naïve café" if code.lower()
                                                                           == "abc" else "abc"))]:
            try:
                run_on_path(path, [(sql, params)], how)
            except access.DatabaseError as e:
                assert "New row violates uniqueness constraint for index" in str(e)
                refused.append((code, sql[:6]))
            assert path.read_bytes() == original, (code, sql)
    assert len(refused) == 2 * len(REPEATS)


@pytest.mark.parametrize("name", FILES)
def test_codes_equal_to_none_stored_are_written(tmp_path, name):
    path = copy_of(tmp_path, name)
    new = ["a😀c", "x😀😀", "ﬁnals", "abd"]
    connection = access.connect(Database=str(path))
    try:
        cursor = connection.cursor()
        cursor.executemany("INSERT INTO Codes (Code, Note) VALUES (?, 'new')", [(c,) for c in new[:3]])
        cursor.execute("UPDATE Codes SET Code = ? WHERE Code = 'abc'", (new[3],))
        assert cursor.rowcount == 1
    finally:
        connection.close()
    assert sorted(r[0] for r in read_rows(path, "SELECT Code FROM Codes")) == sorted(
        [c for c in CODES if c != "abc"] + new)
    # Each code is found by its key, the one written and the other engine's.
    for code in [*new, "a😀b", "дом ﬁx-б"]:
        assert read_rows(path, "SELECT count(*) FROM Codes WHERE Code = ?", (code,)) == [(1,)], code


# Rows made equal under the unique index by a byte changed in a copy: a
# stored text changed to equal another's value (in other case; or to the
# value of a text whose key the other engine stored).
@pytest.mark.parametrize("text, last, equal", [("abd", b"C", "abc"), ("a😀c", b"b", "a😀b")])
@pytest.mark.parametrize("name", FILES)
def test_jet_check_reports_rows_equal_under_a_unique_index(tmp_path, name, text, last, equal):
    checker = BUILD / "tools" / "jet-check"
    if not checker.exists():
        pytest.skip("jet-check is not built")
    path = planted_copy(tmp_path, name, "Codes", ["Code", "Note"], [(text, "planted")], text, last)
    assert read_rows(path, "SELECT count(*) FROM Codes WHERE +Code = ? OR Note = 'planted'", (equal,)) == [(2,)]
    r = subprocess.run([str(checker), str(path)], capture_output=True, timeout=120)
    assert r.returncode != 0
    (line,) = [d for d in map(json.loads, r.stdout.decode().splitlines())
               if d.get("table") == "Codes" and d.get("index") == "PrimaryKey"]
    equal_rows = [e for e in line["errors"] if re.fullmatch(
        r"index PrimaryKey: rows \{\d+:\d+\}, \{\d+:\d+\} equal under a unique index", e)]
    assert len(equal_rows) == 1, line


# (file, a code whose entry the other engine keyed otherwise)
@pytest.mark.parametrize("name, code", [("jet4-uniqkeys.mdb", "a😀b"), ("ace14-uniqkeys.accdb", "дом ﬁx-б")])
def test_a_row_deleted_and_brought_back_by_a_rollback_still_holds_its_code(tmp_path, name, code):
    # The delete takes the other engine's entry out before any insert
    # looked at the index; the rollback brings it back.
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    try:
        for sql, params in [("BEGIN", ()), ("SAVEPOINT s", ()), ("DELETE FROM Codes WHERE Code = ?", (code,)),
                            ("INSERT INTO Codes (Code, Note) VALUES (?, 'in its place')", (code,)),
                            ("ROLLBACK TO s", ())]:
            cursor.execute(sql, params)
        with pytest.raises(access.DatabaseError, match="New row violates uniqueness constraint for index"):
            cursor.execute("INSERT INTO Codes (Code, Note) VALUES (?, 'again')", (code,))
        cursor.execute("COMMIT")
    finally:
        connection.close()
    assert read_rows(path, "SELECT count(*) FROM Codes WHERE Code = ?", (code,)) == [(1,)]
    assert_checks_clean(path)


@pytest.mark.parametrize("name", FILES)
def test_codes_stay_refused_across_connections_and_writes(tmp_path, name):
    """What one connection learned of the other engine's entries serves the next ones, over the module's
    own commits but not over another program's write."""
    path = copy_of(tmp_path, name)
    original = path.read_bytes()

    def run(sql, params=()):
        return run_on_path(path, [(sql, params)], "autocommit")[0]

    def refused(code):
        try:
            run("INSERT INTO Codes (Code, Note) VALUES (?, 'again')", (code,))
        except access.DatabaseError as e:
            assert "New row violates uniqueness constraint for index" in str(e)
            return True
        run("DELETE FROM Codes WHERE Code = ? AND Note = 'again'", (code,))
        return False

    def put_back():
        """Another program writes the other engine's rows back (the same file, in place)."""
        with open(path, "r+b") as f:
            f.write(original)
            f.truncate()

    # The other engine's rows gone before anything was learned of them:
    # what the next connections learn holds none.
    run("DELETE FROM Codes")
    run("INSERT INTO Codes (Code, Note) VALUES ('first', 'new')")
    assert not refused("a😀b")
    put_back()
    assert all(refused(code) for code in REPEATS)
    # Over this module's own commits what was learned serves on.
    run("INSERT INTO Codes (Code, Note) VALUES ('second', 'new')")
    assert all(refused(code) for code in REPEATS)
    # A row gone by this module's write: its code, given again, is written.
    assert run("DELETE FROM Codes WHERE Code = 'ﬁnal'") == 1
    assert not refused("FINAL")
    assert refused("a😀b") and refused("ﬂat Жук 7")
    put_back()
    assert all(refused(code) for code in REPEATS)
    assert path.read_bytes() == original
    assert_checks_clean(path)


# (statement on a row the other engine keyed, codes then refused, codes then written)
CHANGES = [
    ("UPDATE Codes SET Note = 'changed' WHERE Code = 'a😀b'", ["A😀B", "a😀b"], []),
    ("UPDATE Codes SET Code = 'moved' WHERE Code = 'a😀b'", ["MOVED"], ["A😀B"]),
    ("UPDATE Codes SET Code = 'x😀' || 'y' WHERE Code = 'x😀'", ["X😀Y"], ["x😀"]),
    ("DELETE FROM Codes WHERE Code = 'ﬁnal'", [], ["FINAL"]),
]


@pytest.mark.parametrize("learned_first", [True, False], ids=["learned-first", "changed-first"])
@pytest.mark.parametrize("sql, refused, written", CHANGES)
@pytest.mark.parametrize("name", FILES)
def test_a_row_the_other_engine_keyed_is_judged_by_the_values_it_holds_now(tmp_path, name, sql, refused, written,
                                                                          learned_first):
    """A row whose entry the other engine keyed, changed by this module in the same connection, before or after
    the connection learned which rows those are: a code is refused while a row holds it, whatever its key."""
    path = copy_of(tmp_path, name)
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    try:
        if learned_first:
            cursor.execute("INSERT INTO Codes (Code, Note) VALUES ('learning', 'new')")
        cursor.execute(sql)
        assert cursor.rowcount == 1
        for code in refused:
            with pytest.raises(access.DatabaseError, match="New row violates uniqueness constraint for index"):
                cursor.execute("INSERT INTO Codes (Code, Note) VALUES (?, 'again')", (code,))
        for code in written:
            cursor.execute("INSERT INTO Codes (Code, Note) VALUES (?, 'again')", (code,))
    finally:
        connection.close()
    assert_checks_clean(path)
