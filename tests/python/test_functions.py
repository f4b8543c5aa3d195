"""The Access functions as SQL functions of a connection: the expression table
shared with the C++ calculator tests (every row that has an SQL form), and the
errors a function raises, after which the connection goes on working."""
import datetime
import decimal
import math

import pytest

import access
from crosscheck import DATA, ROOT

EXPRESSIONS = ROOT / "tests" / "unit" / "jet" / "data" / "expressions.tsv"


def sql_cases():
    cases = []
    for number, line in enumerate(EXPRESSIONS.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line[0] in "#@":
            continue
        expression, expected, sql = line.split("\t")
        if sql != "-":
            kind, _, value = expected.partition(":")
            cases.append(pytest.param(sql, kind, value, id=f"{number}:{expression}"))
    return cases


@pytest.fixture(scope="module")
def cursor():
    connection = access.connect(Database=str(DATA / "jet4-empty.mdb"), ReadOnly=True)
    yield connection.cursor()
    connection.close()


def same(got, kind, value):
    if kind == "null":
        return got is None
    if kind == "int":
        return not isinstance(got, float) and got == int(value)
    if kind == "bool":
        # Access's True is -1 once it is a number.
        return got in ((True, -1) if value == "true" else (False, 0))
    if kind == "text":
        return got == value
    if kind in ("decimal", "currency"):
        return decimal.Decimal(str(got)) == decimal.Decimal(value)
    if kind == "double":
        return isinstance(got, (int, float, decimal.Decimal)) and math.isclose(float(got), float(value),
                                                                                rel_tol=1e-12)
    if kind == "date":
        want = datetime.datetime.fromisoformat(value)
        if isinstance(got, str):
            got = datetime.datetime.fromisoformat(got)
        return got == want
    raise AssertionError(f"no SQL comparison for kind {kind}")


@pytest.mark.parametrize("sql, kind, value", sql_cases())
def test_expression_table_through_sql(cursor, sql, kind, value):
    cursor.execute("SELECT " + sql)
    got = cursor.fetchone()[0]
    assert same(got, kind, value), f"SELECT {sql} gave {got!r}, expected {kind}:{value}"


@pytest.mark.parametrize("sql, params, expected", [
    ("SELECT Left(?, 2)", ["äöü"], "äö"),
    ("SELECT Right$(?, 1)", ["abc"], "c"),
    ("SELECT Len(?)", ["日本語"], 3),
    ("SELECT Len(?)", ["😀"], 2),
    ("SELECT StrReverse(?)", ["😀a"], "a😀"),
    ("SELECT Mid(:t, 2, 2)", {"t": "abcd"}, "bc"),
])
def test_functions_with_parameters(cursor, sql, params, expected):
    cursor.execute(sql, params)
    assert cursor.fetchone()[0] == expected


@pytest.mark.parametrize("sql, message", [
    ("SELECT Left$('abc', 1.5)", 'Invalid arguments for function "LEFT$"'),
    ("SELECT DateAdd('q', 1, '2024-01-01')", 'Unknown interval "q" for function "DateAdd"'),
    # Int and Fix give 64-bit integers: a Double beyond them is refused.
    ("SELECT Int(1e300)", "Range check error converting variant of type (Double) into type (Int64)"),
    ("SELECT Fix(-1e19)", "Range check error converting variant of type (Double) into type (Int64)"),
])
def test_function_errors_leave_the_connection_usable(cursor, sql, message):
    with pytest.raises(access.OperationalError) as raised:
        cursor.execute(sql)
        cursor.fetchall()
    assert message in str(raised.value)
    cursor.execute("SELECT Left('xyz', 1)")
    assert cursor.fetchone()[0] == "x"


@pytest.mark.parametrize("sql, expected", [
    ("SELECT Int(2.5)", 2), ("SELECT Int(-2.5)", -3), ("SELECT Fix(-2.5)", -2), ("SELECT Fix(-0.5)", 0),
    ("SELECT Int(-5000000000.5)", -5000000001),
])
def test_int_and_fix_give_64_bit_integers(cursor, sql, expected):
    cursor.execute(sql)
    got = cursor.fetchone()[0]
    assert type(got) is int and got == expected


def test_parameters_in_columns_without_declared_type():
    # A column without a declared type is typed from its values: the values
    # the parameters give, not the NULLs seen before they were bound.
    connection = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT ?, CompanyName FROM Shippers WHERE ShipperID = ?", ["a", 2])
        assert cursor.fetchall() == [("a", "United Package")]
        cursor.execute("SELECT CompanyName || '' FROM Shippers WHERE ShipperID = :id", {"id": 3})
        assert cursor.fetchall() == [("Federal Shipping",)]
        for value, kind in ((1, "integer"), ("x", "text"), (None, "null")):
            cursor.execute("SELECT typeof(?), ?", [value, value])
            assert cursor.fetchall() == [(kind, value)]
    finally:
        connection.close()


def test_functions_over_table_rows():
    connection = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT Left(CompanyName, 6), Len(CompanyName) FROM Shippers ORDER BY ShipperID")
        assert cursor.fetchall() == [("Speedy", 14), ("United", 14), ("Federa", 16)]
    finally:
        connection.close()
