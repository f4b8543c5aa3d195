"""Cross-check of the Access file storage against an independent reader.

Every user table of every file in the shared test data is read with
tools/jet-dump and with mdb-export (mdbtools); the values must agree, compared
as values (numbers numerically, dates as dates, text and bytes exactly).
Where mdbtools is known to read a column wrongly, KNOWN_MDBTOOLS_FAULTS names
the column and says why, and that column is checked for presence only.

The comparison and the list of known faults live in crosscheck.py, which the
module's own cross-check uses too.
"""
import datetime
import json
import struct
import subprocess

import pytest

from crosscheck import DATA, HAVE_MDBTOOLS, JET_DUMP, assert_rows_match_mdbtools, data_files, run, user_tables

pytestmark = [
    pytest.mark.skipif(not JET_DUMP.exists(), reason="jet-dump is not built"),
    pytest.mark.skipif(not HAVE_MDBTOOLS, reason="mdbtools is not installed"),
]


def cases():
    for path in data_files():
        if path.name == "ace14-encrypted.accdb":
            continue
        for table in user_tables(path):
            yield pytest.param(path, table, id=f"{path.name}:{table}")


def test_table_lists_agree():
    for path in data_files():
        if path.name == "ace14-encrypted.accdb":
            continue
        ours = run(path).stdout.decode("utf-8").splitlines()
        # Same tables; mdbtools lists catalog rows that were moved into
        # overflow rows in another order, so the order is not compared.
        assert sorted(ours) == sorted(user_tables(path)), path.name


@pytest.mark.parametrize("path,table", list(cases()))
def test_rows_agree_with_mdbtools(path, table):
    schema = json.loads(run("--schema", path, table).stdout)
    lines = run(path, table).stdout.decode("utf-8").split("\n")[:-1]
    names = json.loads(lines[0])
    rows = [json.loads(line) for line in lines[1:]]
    assert names == [c[0] for c in schema]
    schema = [c[:3] for c in schema]
    assert_rows_match_mdbtools(path, table, names, schema, rows)


VERSION_BY_BYTE = {0: "Jet3", 1: "Jet4", 2: "ACE12", 3: "ACE14", 5: "ACE16", 6: "ACE17"}
MDB_VER = {"JET3": "Jet3", "JET4": "Jet4", "ACE12": "ACE12", "ACE14": "ACE14", "ACE15": "ACE16",
           "ACE16": "ACE16", "ACE17": "ACE17"}


@pytest.mark.parametrize("path", [p for p in data_files() if p.name != "ace14-encrypted.accdb"],
                         ids=lambda p: p.name)
def test_info_reports_version_page_size_and_code_page(path):
    info = json.loads(run("--info", path).stdout)
    version = VERSION_BY_BYTE[path.read_bytes()[20]]
    assert info["version"] == version
    assert info["page_size"] == (2048 if version == "Jet3" else 4096)
    assert info["code_page"] == 1252
    assert info["sort_order"] == 1033
    mdb_ver = subprocess.run(["mdb-ver", str(path)], capture_output=True).stdout.decode().strip()
    if mdb_ver in MDB_VER:
        assert MDB_VER[mdb_ver] == version


def refusal(tmp_path, name, content):
    path = tmp_path / name
    path.write_bytes(content)
    r = run("--info", path, check=False)
    return r.returncode, r.stderr.decode().strip()


def test_refusals_carry_exact_messages(tmp_path):
    jet4 = (DATA / "jet4-query.mdb").read_bytes()
    assert run("--info", DATA / "ace14-encrypted.accdb", check=False).stderr.decode().strip() == \
        "Encrypted databases are not supported yet"
    assert refusal(tmp_path, "empty.mdb", b"") == (1, "Empty database file")
    assert refusal(tmp_path, "short.mdb", jet4[:20]) == (1, "Empty database file")
    assert refusal(tmp_path, "version.mdb", jet4[:20] + b"\x04" + jet4[21:]) == (1, "Unsupported database verson")
    assert refusal(tmp_path, "truncated.mdb", jet4[:3000]) == \
        (1, "Database file damaged: cut short at byte 3000, inside page 0")
    r = run(DATA / "jet4-query.mdb", "NoSuchTable", check=False)
    assert (r.returncode, r.stderr.decode().strip()) == \
        (1, 'Table "NoSuchTable" is not found in the system catalog')
    r = run(DATA / "ace12-linker.accdb", "Table2", check=False)
    assert r.returncode == 1
    assert r.stderr.decode().startswith('Linked table "Table2": its database ')


def test_values_mdbtools_misreads_checked_by_own_computation():
    # Characters outside the Basic Multilingual Plane: the key is the code
    # point stored between two "a".
    lines = run(DATA / "ace14-emoticons.accdb", "data").stdout.decode("utf-8").splitlines()
    rows = [json.loads(line) for line in lines[1:]]
    assert rows and all(text == "a" + chr(key) + "a" for key, text in rows)
    # Dates before 1900: each date's day number (days since 1899-12-30, as
    # the double the file stores) must be in the file, and ours must read it.
    base = datetime.date(1899, 12, 30)
    for name, table, column in (("ace12-olddates.accdb", "Table1", 1), ("jet4-datetest.mdb", "DateTest", 1),
                                ("jet4-datetest.mdb", "DateTest", 2)):
        raw = (DATA / name).read_bytes()
        lines = run(DATA / name, table).stdout.decode("utf-8").splitlines()
        old = [r[column] for r in map(json.loads, lines[1:]) if r[column] < "1900"]
        assert old, name
        for text in old:
            assert text.endswith(" 00:00:00"), text
            days = (datetime.date.fromisoformat(text[:10]) - base).days
            assert struct.pack("<d", float(days)) in raw, (name, text)
