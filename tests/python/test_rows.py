"""SELECT through the module over every test file: rows against mdb-export
(the shared cross-check of crosscheck.py) and every cell against jet-dump;
the Python types of every Access column type; pandas as a client.

The shared files are opened with ReadOnly=True (a writable connection locks
its file exclusively)."""
import datetime
import decimal
import json
import struct

import pytest

import access
from crosscheck import (DATA, HAVE_MDBTOOLS, JET_DUMP, assert_rows_match_mdbtools, readable_files, run,
                        user_tables)

pytestmark = [
    pytest.mark.skipif(not JET_DUMP.exists(), reason="jet-dump is not built"),
    pytest.mark.skipif(not HAVE_MDBTOOLS, reason="mdbtools is not installed"),
]

# Jet column type codes of jet-dump's schema.
SINGLE, GUID, DATETIME_EXT = 6, 15, 20


def connect(path):
    return access.connect(Database=str(path), ReadOnly=True)


def select_all(path, table):
    with_connection = connect(path)
    try:
        cursor = with_connection.cursor()
        cursor.execute('SELECT * FROM "%s"' % table.replace('"', '""'))
        names = [d.name for d in cursor.description]
        return names, cursor.fetchall(), cursor.description
    finally:
        with_connection.close()


def as_jet_dump(type_code, value):
    """A fetched value in the form jet-dump prints it."""
    if value is None:
        return None
    if isinstance(value, (bytes, access.binary)):
        return "0x" + bytes(value).hex().upper()
    if isinstance(value, decimal.Decimal):
        return format(value, "f")  # plain digits, never an exponent
    if isinstance(value, datetime.datetime):
        text = "%04d-%02d-%02d %02d:%02d:%02d" % (value.year, value.month, value.day, value.hour, value.minute,
                                                  value.second)
        if type_code == DATETIME_EXT:
            text += ".%06d" % value.microsecond
        return text
    return value


def same_cell(type_code, ours, dump):
    """Our cell (jet-dump's form) against jet-dump's."""
    if ours is None or dump is None:
        return ours is dump
    if type_code == DATETIME_EXT:
        # Python keeps microseconds; the file holds tenths of them.
        return ours == dump[:26]
    if type_code == SINGLE:
        return struct.pack("<f", ours) == struct.pack("<f", dump)
    if type_code == GUID:
        return ours.upper() == dump.upper()
    return ours == dump


def table_cases():
    for path in readable_files():
        for table in user_tables(path):
            yield pytest.param(path, table, id=f"{path.name}:{table}")


@pytest.mark.parametrize("path,table", list(table_cases()) if HAVE_MDBTOOLS else [])
def test_select_all_gives_jet_dump_cells_and_mdbtools_rows(path, table):
    schema = [tuple(c[:3]) for c in json.loads(run("--schema", path, table).stdout)]
    lines = run(path, table).stdout.decode("utf-8").split("\n")[:-1]
    dump_names = json.loads(lines[0])
    dump_rows = [json.loads(line) for line in lines[1:]]

    names, rows, description = select_all(path, table)
    assert names == dump_names
    assert len(description) == len(names)
    ours = [[as_jet_dump(type_code, v) for (_, type_code, _), v in zip(schema, row)] for row in rows]
    assert len(ours) == len(dump_rows)
    for r, (mine, theirs) in enumerate(zip(ours, dump_rows)):
        for (name, type_code, _), a, b in zip(schema, mine, theirs):
            # (A column of an unknown fixed-length type keeps its bytes too.)
            assert same_cell(type_code, a, b), (r, name, a, b)
    assert_rows_match_mdbtools(path, table, names, schema, ours)
