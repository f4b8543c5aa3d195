"""tools/jet-check on the files as Access and other engines wrote them:
each passes untouched, and what their writers leave behind that no reader
or writer depends on (stale row counts) is a note, not an error."""
import json
import subprocess

import pytest

from crosscheck import DATA, JET_DUMP, data_files

JET_CHECK = JET_DUMP.parent / "jet-check"

pytestmark = pytest.mark.skipif(not JET_CHECK.exists(), reason="jet-check is not built")


def check(path):
    return subprocess.run([str(JET_CHECK), str(path)], capture_output=True, timeout=300)


@pytest.mark.parametrize("path", data_files(), ids=lambda p: p.name)
def test_every_given_file_passes(path):
    r = check(path)
    if path.name == "ace14-encrypted.accdb":
        # Its pages cannot be read without the key: the file is refused
        # (exit 2), not judged.
        assert (r.returncode, r.stderr.decode().strip()) == (2, "Encrypted databases are not supported yet")
        return
    assert r.returncode == 0, r.stdout.decode()[-3000:]


@pytest.mark.parametrize("name, table, count, live", [
    ("ace14-calc.accdb", "Table1", 3, 4),
    ("jet4-query.mdb", "MSysQueries", 82, 90),
])
def test_stale_row_counts_are_notes(name, table, count, live):
    r = check(DATA / name)
    assert r.returncode == 0
    (line,) = [d for d in map(json.loads, r.stdout.decode().splitlines())
               if d["table"] == table and "row_count" in d]
    assert (line["row_count"], line["live_rows"], line["errors"]) == (count, live, [])
    assert line["notes"] == [f"row count {count} differs from the {live} live rows"]


def test_long_value_pages_in_no_map_that_no_row_reaches_are_notes():
    # Access leaves the long values of a table it dropped or rebuilt on
    # pages no column's map lists; the pages of a column's map are held to
    # their rows (a value this module leaks is an error there).
    r = check(DATA / "jet4-testv2003.mdb")
    assert r.returncode == 0, r.stdout.decode()[-3000:]
    (line,) = [d for d in map(json.loads, r.stdout.decode().splitlines()) if d["table"] == "(long-value pages)"]
    assert line["errors"] == []
    assert line["notes"][0] == ("663 long-value pages in no column's map hold rows that no row references "
                                "(as Access leaves the values of a table it dropped or rebuilt)")
    assert "long-value page 35 is referenced by no row (1 live rows unreachable)" in line["notes"]


@pytest.mark.parametrize("at, value, code, message", [
    # Access writes 1 after the prefix length of a node page; earlier
    # versions of this module wrote 0 there.
    (26, 1, 0, None),
    (26, 0, 0, None),
    (26, 2, 1, "page 69: header byte 26 holds 02 where Access writes 01"),
    # No node page shares a prefix.
    (24, 1, 1, "page 69: node page has a shared prefix of 1 bytes"),
])
def test_node_pages_of_an_access_file_and_their_damage(tmp_path, at, value, code, message):
    data = bytearray((DATA / "ace12-compindex.accdb").read_bytes())
    page = 69 * 4096
    assert data[page] == 0x03 and data[page + 26] == 1  # a node page, as Access wrote it
    data[page + at] = value
    path = tmp_path / "copy.accdb"
    path.write_bytes(bytes(data))
    r = check(path)
    assert r.returncode == code, r.stdout.decode()[-3000:]
    if message:
        assert message in r.stdout.decode()
