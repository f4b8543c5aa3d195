"""Values on their way between Python, SQLite and the file: Currency and
Decimal keep every digit, a number a double holds compares as a number,
Date/Time keeps its milliseconds, and stored bytes that say more than a
plain reading (bytes a Jet 3 code page leaves undefined, columns of an
unknown type) read as what they are and survive updates that leave them.

A number of at most 15 significant digits crosses SQLite as a double (and
is read back as exactly those digits); one of more digits crosses as its
exact text. Every test writes to a copy in a temporary folder and reads
through a new connection."""
import datetime
import decimal

import pytest

import access
from crosscheck import DATA, copy_of, read_rows

D = decimal.Decimal


def first_rowid(path, table):
    connection = access.connect(Database=str(path), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute(f"SELECT rowid FROM [{table}] LIMIT 1")
        return cursor.fetchone()[0]
    finally:
        connection.close()


def set_value(path, table, column, rowid, value):
    connection = access.connect(Database=str(path))
    try:
        connection.cursor().execute(f"UPDATE [{table}] SET [{column}] = ? WHERE rowid = ?", (value, rowid))
    finally:
        connection.close()


query = read_rows


# --- Currency: exact on every road ---------------------------------------------------------

CURRENCY_COLUMNS = [
    ("jet3-northwind.mdb", "Products", "UnitPrice"),
    ("ace14-names.accdb", "Order Details", "Unit Price"),
]

# (value, how it crosses SQLite)
CURRENCY_VALUES = [
    ("922337203685477.5807", "text"),     # the top of the range, 19 digits
    ("-922337203685477.5808", "text"),    # the bottom
    ("12345678901234.5678", "text"),      # 18 digits
    ("123456789012.3456", "text"),        # 16 digits
    ("12345678901.2345", "real"),         # 15 digits
    ("-0.0001", "real"),
    ("922337203685477.0000", "real"),     # 15 significant digits, beyond 2^53 as a count
]


@pytest.mark.parametrize("name, table, column", CURRENCY_COLUMNS, ids=[c[0] for c in CURRENCY_COLUMNS])
def test_currency_reads_exactly_through_select_where_and_python(tmp_path, name, table, column):
    path = copy_of(tmp_path, name)
    rowid = first_rowid(path, table)
    for digits, storage in CURRENCY_VALUES:
        set_value(path, table, column, rowid, D(digits))
        (got, kind), = query(path, f"SELECT [{column}], typeof([{column}]) FROM [{table}] WHERE rowid = ?", (rowid,))
        assert (str(got), kind) == (digits if "." in digits else digits + ".0000", storage)
        # Every row of the table still reads.
        assert len(query(path, f"SELECT * FROM [{table}]")) > 1
        assert query(path, f"SELECT rowid FROM [{table}] WHERE [{column}] = ?", (D(digits),)) == [(rowid,)]


@pytest.mark.parametrize("written, stored", [
    (D("1.23455"), "1.2346"),        # halves away from zero
    (D("-1.23455"), "-1.2346"),
    (D("1.23454999"), "1.2345"),
    (D("0.00005"), "0.0001"),
    (D("12345678901.23455"), "12345678901.2346"),  # 16 digits: as text
    (1.23455, "1.2346"),             # a float by its shortest digits
])
def test_more_than_four_places_round_into_currency(tmp_path, written, stored):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    set_value(path, "Products", "UnitPrice", first_rowid(path, "Products"), written)
    assert query(path, "SELECT UnitPrice FROM Products WHERE rowid = ?", (first_rowid(path, "Products"),)) == \
        [(D(stored),)]


def test_currency_is_described_with_its_digits_and_places():
    connection = access.connect(Database=str(DATA / "jet3-northwind.mdb"), ReadOnly=True)
    try:
        cursor = connection.cursor()
        cursor.execute("SELECT UnitPrice FROM Products WHERE ProductID = 1")
        assert (cursor.description[0][4], cursor.description[0][5]) == (19, 4)
        assert cursor.fetchall() == [(D("18.0000"),)]
    finally:
        connection.close()


# --- Decimal parameters and columns ----------------------------------------------------------

@pytest.mark.parametrize("sql, expected", [
    ("SELECT COUNT(*) FROM Products WHERE UnitPrice * 1 > ?", 37),
    ("SELECT COUNT(*) FROM Products WHERE UnitPrice > ?", 37),
    ("SELECT COUNT(*) FROM Products WHERE ? < UnitPrice + 0", 37),
])
def test_decimal_parameter_compares_as_a_number(sql, expected):
    for value in (D("20"), D("20.00"), 20.0, 20):
        assert query(DATA / "jet3-northwind.mdb", sql, (value,)) == [(expected,)], value


@pytest.mark.parametrize("value, storage, back", [
    (D("20"), "real", 20.0),
    (D("-0.000001"), "real", -0.000001),
    (D("123456789012345"), "real", 123456789012345.0),
    (D("1234567890123456"), "text", "1234567890123456"),
    (D("0.1234567890123456789"), "text", "0.1234567890123456789"),
])
def test_decimal_parameter_crosses_as_double_only_when_a_double_holds_its_digits(value, storage, back):
    assert query(DATA / "jet3-northwind.mdb", "SELECT ?, typeof(?)", (value, value)) == [(back, storage)]


# (decimal, what SELECT ? gives; None: refused as no finite double)
DECIMALS_BEYOND_THE_EXACT_FORM = [
    ("1E-400", 0.0),                  # as float() gives it
    ("-1E-70", -1e-70),               # more digits than the exact form holds
    ("1E+300", 1e300),
    ("Infinity", None),
    ("-Infinity", None),
    ("1E+400", None),
    ("-1.8E+308", None),
    # Decided from the exponent, never written out in full (the text would
    # not fit in memory).
    ("1E-999999999", 0.0),
    ("-1E-999999999999999999", -0.0),
    ("0E-999999999999999999", 0.0),
    ("1E+999999999999999999", None),
]


@pytest.mark.parametrize("digits, back", DECIMALS_BEYOND_THE_EXACT_FORM,
                         ids=[d for d, _ in DECIMALS_BEYOND_THE_EXACT_FORM])
def test_a_decimal_no_exact_form_holds_binds_as_its_double_or_is_refused_naming_the_parameter(tmp_path, digits, back):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path))
    try:
        cursor = connection.cursor()
        if back is not None:
            cursor.execute("SELECT :a, typeof(:b)", {"a": D(digits), "b": D(digits)})
            assert cursor.fetchall() == [(back, "real")]
            return
        with pytest.raises(access.DataError) as raised:
            cursor.execute("SELECT :a, :b", (1, D(digits)))
        assert str(raised.value) == f"invalid value of parameter b: Decimal('{digits}') is no finite double " \
                                    "and cannot be stored"
        # In a batch nothing of it is written.
        with pytest.raises(access.DataError, match=r"^invalid value of parameter p1: Decimal"):
            cursor.executemany("UPDATE Orders SET Freight = ? WHERE OrderID = 10248", [(D(1),), (D(digits),)])
        cursor.execute("SELECT Freight FROM Orders WHERE OrderID = 10248")
        assert cursor.fetchall() == [(D("32.3800"),)]
    finally:
        connection.close()


@pytest.mark.parametrize("digits", [
    "123456789012.345678",   # 18 digits: as text
    "-0.000001",              # as a double, read back to the column's scale
    "999999999999.999999",
    "12.500000",
])
def test_decimal_column_reads_and_finds_its_exact_digits(tmp_path, digits):
    path = copy_of(tmp_path, "ace14-calc.accdb")
    rowid = first_rowid(path, "Table1")
    set_value(path, "Table1", "Popularity", rowid, D(digits))
    (got,), = query(path, "SELECT Popularity FROM Table1 WHERE rowid = ?", (rowid,))
    assert isinstance(got, D) and str(got) == digits
    assert query(path, "SELECT rowid FROM Table1 WHERE Popularity = ?", (D(digits),)) == [(rowid,)]


def test_calculated_decimals_keep_their_digits():
    rows = query(DATA / "ace14-calc.accdb", "SELECT WeeklySalary, Popularity, DecimalTest, BigNumTest FROM Table1 "
                 "ORDER BY ID")
    assert [tuple(str(v) for v in row) for row in rows][:2] == [
        ("19230.7692307692", "50.325000", "50.325000", "56505085819.424791296572280180"),
        ("-0.0192307692307692", "-36.222200", "-36.222200", "-0.0784734499180612994241100748"),
    ]


# --- Date/Time to the millisecond -----------------------------------------------------------

DATE_COLUMNS = [
    ("jet3-northwind.mdb", "Orders", "OrderDate"),
    ("jet4-datetest.mdb", "DateTest", "DateTimeCol"),
    ("ace17-extdate.accdb", "Table1", "DateNormal"),
]

# (written, read back)
DATE_VALUES = [
    (datetime.datetime(2020, 12, 31, 23, 59, 59, 600000), datetime.datetime(2020, 12, 31, 23, 59, 59, 600000)),
    (datetime.datetime(2001, 2, 3, 4, 5, 6, 7000), datetime.datetime(2001, 2, 3, 4, 5, 6, 7000)),
    (datetime.datetime(2001, 2, 3, 4, 5, 6, 123456), datetime.datetime(2001, 2, 3, 4, 5, 6, 123000)),
    (datetime.datetime(1850, 6, 1, 12, 30, 15, 250000), datetime.datetime(1850, 6, 1, 12, 30, 15, 250000)),
    (datetime.datetime(1999, 12, 31, 23, 59, 58), datetime.datetime(1999, 12, 31, 23, 59, 58)),
]


@pytest.mark.parametrize("name, table, column", DATE_COLUMNS, ids=[c[0] for c in DATE_COLUMNS])
def test_date_time_keeps_its_milliseconds(tmp_path, name, table, column):
    path = copy_of(tmp_path, name)
    rowid = first_rowid(path, table)
    for written, expected in DATE_VALUES:
        set_value(path, table, column, rowid, written)
        (got,), = query(path, f"SELECT [{column}] FROM [{table}] WHERE rowid = ?", (rowid,))
        assert got == expected
        assert query(path, f"SELECT rowid FROM [{table}] WHERE [{column}] = ?", (expected,)) == [(rowid,)]


def test_date_text_with_a_fraction_is_written_with_it(tmp_path):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    set_value(path, "Orders", "OrderDate", first_rowid(path, "Orders"), "2020-12-31 23:59:59.6")
    assert query(path, "SELECT COUNT(*) FROM Orders WHERE OrderDate = '2020-12-31 23:59:59.6'") == [(1,)]


def test_milliseconds_access_stored_are_read():
    # MSysObjects of this file holds creation times with milliseconds.
    rows = query(DATA / "ace12-complex.accdb", "SELECT DateCreate FROM MSysObjects")
    assert any(d.microsecond % 1000 == 0 and d.microsecond != 0 for (d,) in rows)


# --- Stored bytes ---------------------------------------------------------------------------

def test_bytes_a_jet3_code_page_leaves_undefined_read_as_replacement_characters():
    # 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character in code page 1252.
    path = DATA / "jet3-indexcodes.mdb"
    for table, text in (("Table1", "AA\ufffdAA"), ("Table1_desc", "AA\ufffdAA"), ("Table14", "a\ufffda"),
                        ("Table14_desc", "a\ufffda")):
        rows = query(path, f"SELECT name FROM [{table}] WHERE data = ? ORDER BY name", (text,))
        assert rows == [("row129",), ("row141",), ("row143",), ("row144",), ("row157",)], table


def test_an_update_keeps_the_bytes_of_text_its_code_page_cannot_read(tmp_path):
    path = copy_of(tmp_path, "jet3-northwind.mdb")
    connection = access.connect(Database=str(path))
    connection.cursor().execute("INSERT INTO Shippers (CompanyName, Phone) VALUES ('Marker', 'Q~Q~Q')")
    connection.close()
    # Access would store these bytes for text written on another machine.
    data = path.read_bytes()
    assert data.count(b"Q~Q~Q") == 1
    path.write_bytes(data.replace(b"Q~Q~Q", b"Q\x81Q\x9dQ"))
    assert query(path, "SELECT Phone FROM Shippers WHERE CompanyName = 'Marker'") == [("Q\ufffdQ\ufffdQ",)]

    connection = access.connect(Database=str(path))
    cursor = connection.cursor()
    cursor.execute("UPDATE Shippers SET CompanyName = 'Changed' WHERE CompanyName = 'Marker'")
    assert cursor.rowcount == 1
    # Given back as it reads, alone, beside a change in place and beside
    # one that rebuilds the row: the same text, the same bytes.
    cursor.execute("UPDATE Shippers SET Phone = Phone WHERE CompanyName = 'Changed'")
    cursor.execute("UPDATE Shippers SET Phone = Phone, CompanyName = 'Chenged' WHERE CompanyName = 'Changed'")
    cursor.execute("UPDATE Shippers SET Phone = Phone, CompanyName = 'Changed' WHERE CompanyName = 'Chenged'")
    cursor.execute("UPDATE Shippers SET Phone = Phone, CompanyName = 'Chg' WHERE CompanyName = 'Changed'")
    cursor.execute("UPDATE Shippers SET CompanyName = 'Changed' WHERE CompanyName = 'Chg'")
    connection.close()
    data = path.read_bytes()
    assert b"Q\x81Q\x9dQ" in data and b"Q?Q?Q" not in data
    assert query(path, "SELECT Phone FROM Shippers WHERE CompanyName = 'Changed'") == [("Q\ufffdQ\ufffdQ",)]


def test_a_fixed_length_column_of_an_unknown_type_reads_its_bytes(tmp_path):
    path = copy_of(tmp_path, "ace12-unsupported.accdb")
    assert [(i, bytes(b)) for i, b in query(path, "SELECT ID, UnknownFix FROM Test ORDER BY ID")] == [
        (1, b"\x37\0\0\0"), (2, b"\xf3\xff\xff\xff"), (3, b"\x02\0\0\0")]
    assert query(path, "SELECT ID FROM Test WHERE UnknownFix IS NULL") == []
    connection = access.connect(Database=str(path))
    connection.cursor().execute("UPDATE Test SET UnknownVar = NULL WHERE ID = 2")
    connection.close()
    assert [bytes(b) for (b,) in query(path, "SELECT UnknownFix FROM Test WHERE ID = 2")] == [b"\xf3\xff\xff\xff"]
