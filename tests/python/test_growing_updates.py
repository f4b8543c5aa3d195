"""UPDATEs whose rows grow (each row moved) keep
every check of the rows they change: a relationship whose column the
statement changes is checked, and one it leaves is not in the way; rows
that grow and rows that do not, mixed in one statement, end as sqlite3
ends them. Each statement runs in autocommit and inside BEGIN ... COMMIT."""
import random
import shutil

import pytest

import access
from crosscheck import assert_checks_clean
from test_update_paths import run_on_path, table1_holding
from test_writes import copy_of, rows_of

NORTHWIND = "jet3-northwind.mdb"
ORPHANS = ("SELECT count(*) FROM Orders o WHERE o.CustomerID IS NOT NULL AND o.CustomerID NOT IN "
           "(SELECT CustomerID FROM Customers)")

# Each statement grows ShipName (Null or short in Northwind's rows) so that
# its rows move, beside a change of a relationship's column or none: the
# error expected (None: it runs), and the query whose answer tells it.
GROWING = [
    pytest.param("UPDATE Orders SET ShipName = ShipName || '+1', CustomerID = 'NOONE' "
                 "WHERE OrderID BETWEEN 10248 AND 10260", "violates constraint", ORPHANS, id="reference-refused"),
    pytest.param("UPDATE Orders SET ShipName = ShipName || '+1', EmployeeID = 999 "
                 "WHERE OrderID BETWEEN 10248 AND 10260", "violates constraint",
                 "SELECT count(*) FROM Orders WHERE EmployeeID = 999", id="employee-refused"),
    pytest.param("UPDATE Orders SET ShipName = ShipName || '+1', CustomerID = 'ANTON' "
                 "WHERE OrderID BETWEEN 10248 AND 10260", None,
                 "SELECT count(*) FROM Orders WHERE CustomerID = 'ANTON'", id="reference-found"),
    pytest.param("UPDATE Orders SET ShipName = ShipName || '+1' WHERE OrderID BETWEEN 10248 AND 10600",
                 None, "SELECT count(*) FROM Orders WHERE ShipName LIKE '%+1'", id="no-key-changed"),
    pytest.param("UPDATE Customers SET CustomerID = 'ALFKX', CompanyName = CompanyName || '+1' "
                 "WHERE CustomerID = 'ALFKI'", "any", ORPHANS, id="one-side-key-moved"),
]


@pytest.mark.parametrize("how", ["autocommit", "begin"])
@pytest.mark.parametrize("sql, error, check", GROWING)
def test_growing_rows_keep_the_checks_of_the_columns_they_change(tmp_path, sql, error, check, how):
    path = copy_of(tmp_path, NORTHWIND)
    original = path.read_bytes()
    before = rows_of(path, check)
    if error is not None and error != "any":
        with pytest.raises(access.DatabaseError, match=error):
            run_on_path(path, [(sql, ())], how)
        assert path.read_bytes() == original
        assert rows_of(path, check) == before
    else:
        try:
            run_on_path(path, [(sql, ())], how)
        except access.DatabaseError:
            assert error == "any"
            assert path.read_bytes() == original
        # No order is left pointing at a customer that is gone, whatever the
        # relationship does with the moved key.
        if check == ORPHANS:
            assert rows_of(path, check) == before
        else:
            assert rows_of(path, check)[0][0] > 0
    assert_checks_clean(path)


@pytest.mark.parametrize("how", ["autocommit", "begin"])
def test_rows_that_grow_and_rows_that_do_not_in_one_statement(tmp_path, how):
    """Every third row grows, runs of rows grow together, the others shrink: the rows sqlite3 gives."""
    path = copy_of(tmp_path, "ace14-table1.accdb")
    rows = [(1000 + i, f"row {i:05d}") for i in range(3000)]
    twin = table1_holding(path, rows)
    sql = ("UPDATE Table1 SET Data = CASE WHEN ID % 3 = 0 OR (ID >= 2000 AND ID < 2400) "
           "THEN Data || ' grown by the statement' ELSE 'r' || ID END WHERE ID >= 1100")
    expected = twin.execute(sql).rowcount
    assert run_on_path(path, [(sql, ())], how) == [expected]
    assert rows_of(path, "SELECT ID, Data FROM Table1 ORDER BY ID") == \
        twin.execute("SELECT ID, Data FROM Table1 ORDER BY ID").fetchall()
    assert_checks_clean(path)


def keys_in_random_order(count, seed):
    keys = list(range(1000, 1000 + count))
    random.Random(seed).shuffle(keys)
    return keys


# Statements whose rows grow and move, on Table1 filled with keys inserted
# in random order (so that the key order the statement takes its rows in is
# not the order they are stored in): the rows move to the room their own
# writes would find, in that order, whether the rows of a statement are
# gathered (autocommit) or written one at a time (inside BEGIN or a
# SAVEPOINT).
MOVES = [
    pytest.param(["UPDATE Table1 SET Data = Data || ' and more'"], id="every-row"),
    pytest.param(["UPDATE Table1 SET Data = CASE WHEN ID % 3 = 0 THEN Data || ' grown by the statement' "
                  "ELSE 'r' || ID END WHERE ID >= 1100"], id="grow-and-shrink"),
    # The second statement's rows moved before: their data moves on.
    pytest.param(["UPDATE Table1 SET Data = Data || 'xy' WHERE ID % 7 <> 1",
                  "UPDATE Table1 SET Data = Data || 'a longer tail than before' WHERE ID % 2 = 0",
                  "UPDATE Table1 SET Data = 'short'"], id="moved-again"),
    # A few rows: the room they move to is on their own page.
    pytest.param(["DELETE FROM Table1 WHERE ID >= 1040",
                  "UPDATE Table1 SET Data = Data || ' grows a little' WHERE ID BETWEEN 1010 AND 1030"],
                 id="own-page"),
]


@pytest.mark.parametrize("statements", MOVES)
def test_rows_that_move_end_the_same_on_every_path(tmp_path, statements):
    """Gathered moves write the file a row at a time writes, byte for byte, with the rows sqlite3 gives."""
    source = copy_of(tmp_path, "ace14-table1.accdb", "filled.accdb")
    rows = [(k, f"row {k}") for k in keys_in_random_order(20_000, 7)]
    twin = table1_holding(source, rows)
    expected = [twin.execute(sql).rowcount for sql in statements]
    files = {}
    for how in ("autocommit", "connection-transaction", "begin", "savepoint-released", "savepoint-as-transaction"):
        path = tmp_path / f"{how}.accdb"
        shutil.copyfile(source, path)
        assert [run_on_path(path, [(sql, ())], how)[0] for sql in statements] == expected, how
        files[how] = path.read_bytes()
    for how, image in files.items():
        assert image == files["begin"], how
    path = tmp_path / "autocommit.accdb"
    assert rows_of(path, "SELECT ID, Data FROM Table1 ORDER BY ID") == \
        twin.execute("SELECT ID, Data FROM Table1 ORDER BY ID").fetchall()
    assert_checks_clean(path)


@pytest.mark.parametrize("how", ["autocommit", "connection-transaction"])
def test_a_row_refused_after_rows_that_move_leaves_nothing_of_the_statement(tmp_path, how):
    path = copy_of(tmp_path, "ace14-table1.accdb")
    rows = [(k, f"row {k}") for k in keys_in_random_order(5_000, 3)]
    table1_holding(path, rows)
    original = path.read_bytes()
    # Data holds at most 255 characters: the row of key 5000 is refused
    # after the 3,999 rows before it were gathered to move.
    sql = "UPDATE Table1 SET Data = Data || CASE WHEN ID = 5000 THEN printf('%300s', 'x') ELSE ' grown' END"
    with pytest.raises(access.DatabaseError):
        run_on_path(path, [(sql, ())], how)
    assert path.read_bytes() == original
    assert rows_of(path, "SELECT ID, Data FROM Table1 ORDER BY ID") == sorted(rows)
