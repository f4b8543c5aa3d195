"""What a connection learnt from rows that its own writes changed does not
outlive the undoing of those writes.

People of jet4-queries3.mdb holds names that another engine keyed where no
sort table confirms the key ('ﬂora Díaz' of row 1, '𝄞 music' of row 9): a
comparison by the collation ACCESS may then not narrow its walk of the
index. Once the module has written those rows itself their keys are its
own; a rollback (of the transaction, of the SQL transaction, or to a
savepoint) gives the other engine's keys back, and each comparison must
then give the rows of a scan again."""
import pytest

import access
from crosscheck import assert_checks_clean, copy_of

COMPARISONS = ["Name <= 'FLORA DÍAZ' COLLATE ACCESS", "Name >= '龥' COLLATE ACCESS",
               "Name < 'Flora Díez' COLLATE ACCESS", "Name > 'Zoë' COLLATE ACCESS"]
WRITES = ["UPDATE People SET Name = 'x' WHERE ID IN (1, 9)", "DELETE FROM People WHERE ID IN (1, 9)"]


def ids(cursor, condition):
    cursor.execute(f"SELECT ID FROM People WHERE {condition}")
    return sorted(row[0] for row in cursor.fetchall())


def scanned(cursor, condition):
    """The rows of the comparison, tested row by row (no index narrows it)."""
    return ids(cursor, f"({condition}) = 1")


def start_transaction(connection, cursor):
    connection.autocommit = False


def rollback(connection, cursor):
    connection.rollback()


def sql_begin(connection, cursor):
    cursor.execute("BEGIN")


def sql_rollback(connection, cursor):
    cursor.execute("ROLLBACK")


def sql_savepoint(connection, cursor):
    cursor.execute("BEGIN")
    cursor.execute("SAVEPOINT before_writes")


def sql_rollback_to(connection, cursor):
    cursor.execute("ROLLBACK TO before_writes")


UNDOS = {"rollback()": (start_transaction, rollback), "ROLLBACK": (sql_begin, sql_rollback),
         "ROLLBACK TO": (sql_savepoint, sql_rollback_to)}


@pytest.mark.parametrize("write", WRITES, ids=["update", "delete"])
@pytest.mark.parametrize("undo", list(UNDOS))
def test_a_comparison_after_undone_writes_gives_the_rows_of_a_scan(tmp_path, write, undo):
    path = copy_of(tmp_path, "jet4-queries3.mdb")
    before = path.read_bytes()
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    expected = {condition: scanned(cursor, condition) for condition in COMPARISONS}
    assert 1 in expected[COMPARISONS[0]] and expected[COMPARISONS[1]] == [9]
    begin, end = UNDOS[undo]
    begin(connection, cursor)
    cursor.execute(write)
    # Read while rows 1 and 9 hold the module's keys (or none).
    assert 1 not in ids(cursor, COMPARISONS[0])
    end(connection, cursor)
    for condition in COMPARISONS:
        assert ids(cursor, condition) == expected[condition], condition
    # A DELETE by the comparison takes the rows the scan found.
    cursor.execute(f"DELETE FROM People WHERE {COMPARISONS[0]}")
    assert cursor.rowcount == len(expected[COMPARISONS[0]])
    assert ids(cursor, COMPARISONS[0]) == []
    if undo == "ROLLBACK":
        # Committed at once (autocommit): the file holds the rows the scan kept.
        connection.close()
        assert_checks_clean(path)
        return
    cursor.execute("ROLLBACK") if undo == "ROLLBACK TO" else connection.rollback()
    connection.close()
    assert path.read_bytes() == before


@pytest.mark.parametrize("undo", list(UNDOS))
def test_a_comparison_after_an_undo_reads_the_keys_again_for_the_next(tmp_path, undo):
    """After the undo, the first comparison is one whose rows a walk of the
    index finds whether or not it takes the other engine's keys into account
    (Name > 'Zoë'); the next statements must not take the answer it read
    while the module's keys stood (debug builds compare that answer with
    the rows and index pages at the start of each statement)."""
    path = copy_of(tmp_path, "jet4-queries3.mdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    expected = {condition: scanned(cursor, condition) for condition in COMPARISONS}
    begin, end = UNDOS[undo]
    begin(connection, cursor)
    cursor.execute(WRITES[0])
    assert 1 not in ids(cursor, COMPARISONS[0])
    end(connection, cursor)
    for condition in reversed(COMPARISONS):
        assert ids(cursor, condition) == expected[condition], condition


@pytest.mark.parametrize("write", WRITES, ids=["update", "delete"])
def test_a_comparison_after_a_kept_write_of_the_other_engines_rows(tmp_path, write):
    """Autocommit, no undo: the write replaces the other engine's keys of
    rows 1 and 9 by the module's own (or removes them), and the answer read
    before it (they are there) is kept: a stale yes only keeps the walk from
    narrowing. The comparisons still give a scan's rows, and debug builds,
    which compare that answer with the rows at each statement's start, take
    it as it is."""
    path = copy_of(tmp_path, "jet4-queries3.mdb")
    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    assert 1 in ids(cursor, COMPARISONS[0])
    cursor.execute(write)
    for condition in COMPARISONS:
        assert ids(cursor, condition) == scanned(cursor, condition), condition
    assert 1 not in ids(cursor, COMPARISONS[0])
    connection.close()
    assert_checks_clean(path)
