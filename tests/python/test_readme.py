"""The Python examples of README.md run as a reader runs them.

A block at the left margin is a whole program and runs on its own, in a
fresh namespace; a block indented under a list item continues a session
and finds `access` and a `cursor` on a writable copy of Northwind. The
examples' paths to ../shared/data go to the test files' folder, and the
folder they run in holds the copy the writing example makes first. A
`print(x)  # value` whose comment is a Python literal becomes a check that
x equals it."""
import ast
import re
import shutil

import pytest

import access
from crosscheck import DATA, ROOT

BLOCK = re.compile(r"^( *)```python\n(.*?)^\1```", re.S | re.M)
PRINTED = re.compile(r"^(\s*)print\((.*)\)  # (.*)$")


def blocks():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    for number, match in enumerate(BLOCK.finditer(text), 1):
        indent = match.group(1)
        lines = [line[len(indent):] for line in match.group(2).splitlines()]
        yield pytest.param(bool(indent), lines, id=f"block{number}-line{text.count(chr(10), 0, match.start()) + 1}")


def checked(line):
    m = PRINTED.match(line)
    if not m:
        return line
    try:
        expected = ast.literal_eval(m.group(3))
    except (ValueError, SyntaxError):
        return line
    return f"{m.group(1)}assert ({m.group(2)}) == {expected!r}, {m.group(2)!r}"


@pytest.mark.parametrize("continued, lines", list(blocks()))
def test_readme_examples_run(tmp_path, monkeypatch, continued, lines):
    shutil.copyfile(DATA / "jet3-northwind.mdb", tmp_path / "copy-of-northwind.mdb")
    monkeypatch.chdir(tmp_path)
    source = "\n".join(checked(line) for line in lines).replace("../shared/data/", f"{DATA}/")
    namespace = {"__name__": "__readme__"}
    connection = None
    if continued:
        connection = access.connect(Database=str(tmp_path / "copy-of-northwind.mdb"))
        namespace.update(access=access, connection=connection, cursor=connection.cursor())
    try:
        exec(compile(source, "README.md", "exec"), namespace)
    finally:
        if connection is not None:
            connection.close()
