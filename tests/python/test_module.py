"""The module without a database: attributes, docstrings, exceptions, the
date-time constructors, the `binary` type, the type objects and the special
numbers. The tests import the installed module (scripts/test installs the
checkout with pip into a virtual environment)."""
import array
import datetime
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import access


def test_dbapi_attributes():
    assert (access.apilevel, access.threadsafety, access.paramstyle) == ("2.0", 2, "named")
    assert access.version == "1.1.1"
    # Only the documented names; the connection, cursor and description
    # types are not module attributes.
    for name in ("connection", "cursor", "description"):
        assert not hasattr(access, name)


def test_module_docstring():
    doc = access.__doc__
    assert doc.startswith("Talvex Quintrel for Access\r\n\r\n")
    assert "\r\nVersion: 1.1.1\r\n" in doc
    assert "Quintrel for Microsoft Access is a connectivity solution for accessing" in doc


@pytest.mark.parametrize("name, opening", [
    ("connect", "Creates a new connection to the database."),
    ("Date", "Creates an object that holds a date value."),
    ("Time", "Creates an object that holds a time value."),
    ("Timestamp", "Creates an object that holds a timestamp value."),
    ("DateFromTicks", "Creates an object that holds a date value from the given ticks value"),
    ("TimeFromTicks", "Creates an object that holds a time value from the given ticks value (number"),
    ("TimestampFromTicks", "Creates an object that holds a timestamp value from the given ticks value"),
    ("Binary", "Creates an object that holds binary data."),
    ("binary", "This type object describes an object that holds binary data. By default, this"),
    ("Warning", "This exception is raised for important warnings like data truncations while"),
    ("DataError", "This exception is raised for errors caused by issues with the processed data"),
    ("STRING", "Type objects are used to establish type correspondence"),
])
def test_docstrings(name, opening):
    doc = getattr(access, name).__doc__
    assert doc.startswith(opening)
    # Lines end with CR LF.
    assert "\n" not in doc.replace("\r\n", "")


def test_every_public_object_has_a_docstring():
    for name in dir(access):
        if not name.startswith("_") and name not in ("apilevel", "threadsafety", "paramstyle", "version"):
            assert getattr(access, name).__doc__, name
    assert access.binary.value.__doc__ == "Description of the `binary.value` member is not available yet."
    assert type(access.NaN).__doc__ == "Description of the `NaN` type is not available yet."


EXCEPTIONS = [
    ("Warning", Exception), ("Error", Exception),
    ("InterfaceError", "Error"), ("DatabaseError", "Error"),
    ("DataError", "DatabaseError"), ("OperationalError", "DatabaseError"),
    ("IntegrityError", "DatabaseError"), ("InternalError", "DatabaseError"),
    ("ProgrammingError", "DatabaseError"), ("NotSupportedError", "DatabaseError"),
]


@pytest.mark.parametrize("name, base", EXCEPTIONS)
def test_exception_hierarchy(name, base):
    cls = getattr(access, name)
    base = getattr(access, base) if isinstance(base, str) else base
    assert cls.__bases__ == (base,)
    assert (cls.__name__, cls.__module__) == (name, "access")
    assert cls.__doc__.rstrip().endswith("subclass of `%s`." % base.__name__)


def test_warning_is_not_an_error():
    assert not issubclass(access.Warning, access.Error)


@pytest.mark.parametrize("call, expected", [
    (lambda: access.Date(2024, 2, 29), datetime.date(2024, 2, 29)),
    (lambda: access.Date(1, 1, 1), datetime.date(1, 1, 1)),
    (lambda: access.Time(10, 20, 30.5), datetime.time(10, 20, 30, 500000)),
    (lambda: access.Time(10, 20, 30), datetime.time(10, 20, 30)),
    # Half microseconds (exact in binary) round to the even neighbour.
    (lambda: access.Time(0, 0, 1.0078125), datetime.time(0, 0, 1, 7812)),
    (lambda: access.Time(0, 0, 1.0234375), datetime.time(0, 0, 1, 23438)),
    (lambda: access.Time(1, 2, 3, datetime.timezone.utc), datetime.time(1, 2, 3, tzinfo=datetime.timezone.utc)),
    (lambda: access.Timestamp(2024, 2, 29), datetime.datetime(2024, 2, 29)),
    (lambda: access.Timestamp(2024, 2, 29, 12), datetime.datetime(2024, 2, 29, 12)),
    (lambda: access.Timestamp(1753, 1, 1, 1, 2, 3.25), datetime.datetime(1753, 1, 1, 1, 2, 3, 250000)),
    (lambda: access.Timestamp(2000, 1, 2, 3, 4, 5, datetime.timezone.utc),
     datetime.datetime(2000, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc)),
])
def test_date_time_constructors(call, expected):
    value = call()
    assert value == expected and type(value) is type(expected)
    if isinstance(expected, (datetime.time, datetime.datetime)):
        assert value.tzinfo is expected.tzinfo


@pytest.mark.parametrize("call, exception", [
    (lambda: access.Time(10, 20, 59.9999996), ValueError),  # asks for 1000000 microseconds
    (lambda: access.Date(2023, 2, 29), ValueError),
    (lambda: access.Date(0, 1, 1), ValueError),
    (lambda: access.Time(10, 20, 1e300), ValueError),
    (lambda: access.Time(10, 20, float("nan")), ValueError),
    (lambda: access.Date("2024", 1, 1), TypeError),
    (lambda: access.Timestamp(2024), TypeError),
])
def test_date_time_constructor_errors(call, exception):
    with pytest.raises(exception):
        call()


TICKS_SCRIPT = textwrap.dedent("""
    import access, sys
    for ticks in map(float, sys.argv[1:]):
        print(access.DateFromTicks(ticks), access.TimeFromTicks(ticks), access.TimestampFromTicks(ticks))
""")


def ticks_in_zone(zone, *ticks):
    env = dict(os.environ, TZ=zone)
    out = subprocess.run([sys.executable, "-c", TICKS_SCRIPT, *map(str, ticks)], env=env,
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def test_from_ticks_use_the_offset_in_force_at_that_instant():
    # 2021-01-15 12:00:00 UTC and 2021-07-15 12:00:00 UTC: Berlin is one hour
    # ahead in winter and two in summer, whatever the date of the test run.
    winter, summer = 1610712000, 1626350400
    assert ticks_in_zone("Europe/Berlin", winter, summer + 0.25) == [
        "2021-01-15 13:00:00 2021-01-15 13:00:00",
        "2021-07-15 14:00:00.250000 2021-07-15 14:00:00.250000",
    ]
    # The whole second is the floor: -0.5 is 1969-12-31 23:59:59 UTC.
    assert ticks_in_zone("UTC", -0.5) == ["1969-12-31 23:59:59.500000 1969-12-31 23:59:59.500000"]
    assert ticks_in_zone("America/New_York", 0) == ["1969-12-31 19:00:00 1969-12-31 19:00:00"]


def test_from_ticks_refuse_values_that_are_no_instant():
    for ticks in (float("inf"), float("nan"), 1e300):
        with pytest.raises(access.ProgrammingError, match="is not a valid ticks value"):
            access.TimestampFromTicks(ticks)
    with pytest.raises(TypeError):
        access.DateFromTicks("0")


def test_connect_without_arguments():
    with pytest.raises(access.ProgrammingError, match="^no arguments specified$"):
        access.connect()


def test_connect_to_a_missing_file_fails_cleanly(tmp_path):
    missing = tmp_path / "x.mdb"
    for args, kwargs in (((f"Database={missing}",), {}), ((), {"Database": str(missing), "ReadOnly": True})):
        with pytest.raises(access.OperationalError, match="^Database file does not exist: "):
            access.connect(*args, **kwargs)


# --- binary -------------------------------------------------------------------

@pytest.mark.parametrize("source, held", [
    ("ab", b"ab"),
    ("a\x00b", b"a\x00b"),  # embedded NULs are kept
    ("Zürich \U0001F600", "Zürich \U0001F600".encode("utf-8")),
    ("", b""),
    (b"\x00\xff", b"\x00\xff"),
    (bytearray(b"xy"), b"xy"),
    (memoryview(b"xyz"), b"xyz"),
    (memoryview(b"abcdef")[1:3], b"bc"),
    (array.array("B", [1, 2, 3]), b"\x01\x02\x03"),
    (access.Binary(b"copy"), b"copy"),
])
def test_binary_values(source, held):
    b = access.Binary(source)
    assert type(b) is access.binary and isinstance(b, bytes) and b == held
    assert type(b.value) is bytes and b.value == held
    assert access.binary(value=source).value == held
    view = memoryview(b)
    assert view.readonly and view.itemsize == 1 and view.ndim == 1
    assert view.tobytes() == held and bytes(b) == held
    assert str(b) == repr(held)
    assert repr(b).startswith("<access.binary object at 0x") and repr(b).endswith("; value=%r>" % held)


def test_binary_comparisons():
    b = access.Binary("ab")
    assert b == "ab" and b == b"ab" and b == access.Binary(b"ab") and "ab" == b
    assert b != b"abc" and not (b == b"abc") and b != "a" and b != access.Binary("abc")
    assert not (b != "ab")
    assert access.Binary("a\x00b") == b"a\x00b" and access.Binary("a\x00b") != b"a"
    assert b.__eq__(5) is NotImplemented and (b == 5) is False and (b != 5) is True
    # As bytes: ordered, and hashed as its bytes.
    assert b < b"abc" and b"aa" < b and not (b < b"ab") and sorted([b"b", access.Binary("a")]) == [b"a", b"b"]
    assert b.__lt__(5) is NotImplemented
    assert hash(b) == hash(b"ab") and {b"ab": 1}[b] == 1 and {b: 1}[b"ab"] == 1


def test_binary_value_is_read_only():
    # Bytes do not change (a dict key would be lost): `value` cannot be set.
    b = access.Binary(b"old")
    key = {b: 1}
    for change in (lambda: setattr(b, "value", "new"), lambda: delattr(b, "value")):
        with pytest.raises(AttributeError, match="not writable"):
            change()
    assert b.value == b"old" and b == b"old" and key[b"old"] == 1


def test_binary_made_without_a_value():
    b = access.binary.__new__(access.binary)
    assert b.value == b"" and type(b.value) is bytes
    assert b == b"" and b == "" and b != b"x"
    assert bytes(memoryview(b)) == b"" and str(b) == "b''"
    assert repr(b).endswith("; value=b''>")


@pytest.mark.parametrize("args, kwargs, exception, message", [
    ((), {}, access.ProgrammingError, "incorrect number of arguments"),
    ((b"a", b"b"), {}, access.ProgrammingError, "incorrect number of arguments"),
    ((), {"data": b"a"}, access.ProgrammingError, "incorrect number of arguments"),
    ((b"a",), {"value": b"b"}, access.ProgrammingError, "incorrect number of arguments"),
    ((5,), {}, BufferError, "incorrect argument type"),
    ((None,), {}, BufferError, "incorrect argument type"),
    (([1, 2],), {}, BufferError, "incorrect argument type"),
])
def test_binary_misuse(args, kwargs, exception, message):
    with pytest.raises(exception, match="^%s$" % message):
        access.binary(*args, **kwargs)
    if not kwargs:
        with pytest.raises(exception, match="^%s$" % message):
            access.Binary(*args)


# --- type objects ---------------------------------------------------------------

TYPE_OBJECTS = {
    "STRING": [(5001, "short text"), (5032, "long text"), (5037, "guid")],
    "BINARY": [(5031, "ole object"), (5029, "varbytes")],
    "NUMBER": [(5008, "byte"), (5009, "integer"), (5010, "long integer"), (5013, "large number"),
               (5015, "single"), (5016, "double"), (5019, "decimal"), (5018, "currency"), (5027, "yes/no"),
               (5021, "number"), (5012, "longword")],
    "DATETIME": [(5024, "date/time"), (5025, "date/time extended")],
    "ROWID": [(5041, "row id")],
    "SPECIFIC": [],
}


@pytest.mark.parametrize("name", TYPE_OBJECTS)
def test_type_objects(name):
    entries = TYPE_OBJECTS[name]
    obj = getattr(access, name)
    assert type(obj).__name__ == "dbtype" and obj.name == name
    assert len(obj) == len(entries) and list(obj) == entries
    assert obj.values == dict(entries) and str(obj) == str(dict(entries))
    for code, type_name in entries:
        assert code in obj and type_name in obj
        assert type_name.upper() not in obj
    with pytest.raises(IndexError):
        obj[len(entries)]


def test_type_object_membership():
    assert 5001 in access.STRING and "short text" in access.STRING
    assert "Short Text" not in access.STRING and 5032 not in access.NUMBER and 1 not in access.STRING
    assert access.NUMBER[7] == (5018, "currency")
    for bad in (5001.0, None, b"short text", [5001]):
        with pytest.raises(access.NotSupportedError, match="^incorrect argument type$"):
            bad in access.STRING


def test_special_numbers():
    nan, inf = access.NaN, access.Infinity
    assert nan == nan and not (nan != nan) and nan == type(nan)()
    assert nan != float("nan") and not (nan == float("nan")) and not (nan < nan)
    neg = -inf
    assert type(neg).__name__ == "-Infinity" and neg is -inf
    assert not hasattr(access, "NegInfinity")
    assert (type(nan).__name__, type(inf).__name__) == ("NaN", "Infinity")


def test_second_import_makes_a_new_module_object():
    script = textwrap.dedent("""
        import sys, access
        first = access
        del sys.modules["access"]
        import access as second
        assert second is not first
        assert second.NaN is not first.NaN and second.STRING is not first.STRING
        assert second.Error is first.Error and second.binary is first.binary
        del first
        import gc; gc.collect()
        assert second.Binary("x") == b"x" and -second.Infinity == -second.Infinity
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


# Units that only the unit tests use live beside them (tests/unit), out of
# the layer libraries: no code of theirs may be linked into the module.
UNREACHED_UNITS = {
    "foundation/CRBigInteger": ["TBigInteger::"],
    "sqlite_bridge/LiteBackup": ["TSQLiteBackup::"],
    "provider/CRAccessAlerter": ["TCRAlerter::"],
    "sqlite_bridge/CRVirtualMemData": ["TVirtualMemData::TVirtualMemData(", "vtable for TVirtualMemData",
                                       "TVirtualMemDataIndex::"],
}


def test_units_only_the_unit_tests_use_stay_out_of_the_module():
    if not shutil.which("nm"):
        pytest.skip("no nm")
    symbols = subprocess.run(["nm", "-C", access.__file__], capture_output=True, text=True).stdout
    if "TJetVirtualData::ChooseIndex" not in symbols:
        pytest.skip("the module's symbols are stripped")
    for unit, names in UNREACHED_UNITS.items():
        for name in names:
            assert name not in symbols, f"{unit} reaches the module ({name})"


def test_the_module_exports_its_entry_point_alone():
    if not shutil.which("nm"):
        pytest.skip("no nm")
    # Defined names of the dynamic symbol table (macOS: the external ones).
    command = ["nm", "-gU", access.__file__] if sys.platform == "darwin" else \
        ["nm", "-D", "--defined-only", access.__file__]
    listing = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    exported = {line.split()[-1].lstrip("_") for line in listing.splitlines() if line.strip()}
    assert exported == {"PyInit_access"}
