"""tools/jet-check on the files as Access and other engines wrote them:
each passes untouched, and what their writers leave behind that no reader
or writer depends on (stale row counts) is a note, not an error."""
import json
import pathlib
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


def _hash(data, h=0x9E3779B97F4A7C15):
    # The rollback file's hash (docs/file-format.md): 8 bytes at a time.
    for i in range(0, len(data), 8):
        h = ((h ^ int.from_bytes(data[i:i + 8], "little")) * 0xFF51AFD7ED558CCD) & (2**64 - 1)
        h ^= h >> 32
    return h ^ len(data)


def _rollback_file(page_number, saved, written, size):
    """A rollback file of a commit that writes one page in place."""
    sectors = lambda image: b"".join(_hash(image[s:s + 512]).to_bytes(8, "little")
                                     for s in range(0, len(image), 512))
    table = page_number.to_bytes(4, "little") + sectors(written) + sectors(saved)
    head = (b"JetRollb" + (2).to_bytes(4, "little") + len(saved).to_bytes(4, "little")
            + size.to_bytes(8, "little") + size.to_bytes(8, "little") + (1).to_bytes(4, "little")
            + (56 + len(table)).to_bytes(4, "little") + _hash(saved).to_bytes(8, "little"))
    checksum = _hash(table, _hash(head))
    return head + checksum.to_bytes(8, "little") + table + saved


@pytest.mark.parametrize("finished", [False, True], ids=["cut short", "finished"])
def test_a_commit_cut_short_is_reported_not_judged(tmp_path, finished):
    # A commit cut short leaves the file half written until the module's
    # next open puts the saved pages back: jet-check says so (exit 3) and
    # changes nothing. A finished commit's rollback file changes nothing
    # either: the file is judged.
    import access

    path = tmp_path / "jet4-index.mdb"
    original = (DATA / path.name).read_bytes()
    page_size, n = 4096, 3
    page = original[n * page_size:(n + 1) * page_size]
    # The commit changes the page's first two sectors; cut short, it wrote
    # only the first.
    flip = lambda image, upto: bytes(b ^ 0x5A for b in image[:upto]) + image[upto:]
    saved, written = (flip(page, 1024), page) if finished else (page, flip(page, 1024))
    now = page if finished else flip(page, 512)
    path.write_bytes(original[:n * page_size] + now + original[(n + 1) * page_size:])
    rollback = pathlib.Path(str(path.resolve()) + "-rollback")
    rollback.write_bytes(_rollback_file(n, saved, written, len(original)))
    before = path.read_bytes(), rollback.read_bytes()
    r = check(path)
    assert (path.read_bytes(), rollback.read_bytes()) == before
    if finished:
        assert r.returncode == 0, r.stderr.decode()
        return
    assert r.returncode == 3
    assert r.stderr.decode().startswith(f'Unfinished commit: the rollback file "{rollback}"')
    access.connect(Database=str(path)).close()
    assert path.read_bytes() == original and not rollback.exists()
    assert check(path).returncode == 0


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
