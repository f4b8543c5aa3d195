#!/usr/bin/env python3
"""Lists, for each class name given, the source files that define it.

A file defines a class when it declares it (`class Name`, `struct Name`,
an alias `using Name =`, an enum `enum Name`) or defines one of its members
out of line (`Name::`). Names come from the command line or, one per line,
from standard input; the output is one line per name: the name, then the
files (relative to the tree) or "-" when none defines it.

    tools/class-files.py TJetTable TJetCursor
    tools/class-files.py --root src < names.txt
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def source_files(root):
    for folder, _, files in os.walk(root):
        for f in files:
            if f.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", "src"))
    args = parser.parse_args()
    names = args.names or [line.strip() for line in sys.stdin if line.strip()]
    texts = {}
    for path in source_files(args.root):
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[os.path.relpath(path, args.root)] = f.read()
    for name in names:
        n = re.escape(name)
        pattern = re.compile(
            rf"\b(?:class|struct|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?{n}\b(?!\s*;)"
            rf"|\busing\s+{n}\s*="
            rf"|\b{n}::~?\w"
        )
        files = sorted(p for p, t in texts.items() if pattern.search(t))
        print(name, " ".join(files) if files else "-")


if __name__ == "__main__":
    main()
