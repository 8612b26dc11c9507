#!/usr/bin/env python3
"""Writes the UTF-8 text SOURCE as TARGET for DOS or Windows: every line
end CR LF, every character in ENCODING (cp437 for DOS; utf-8-sig, UTF-8
with a byte order mark, for Windows). Fails, naming the line, where a
character has no place in the encoding or, with --columns, where a line is
wider than COLUMNS.

usage: text_file.py [--columns COLUMNS] ENCODING SOURCE TARGET
"""
import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--columns", type=int)
    parser.add_argument("encoding")
    parser.add_argument("source")
    parser.add_argument("target")
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as f:
        lines = f.read().replace("\r\n", "\n").split("\n")
    # The byte order mark comes once, at the start.
    bom = args.encoding == "utf-8-sig"
    data = bytearray(b"\xef\xbb\xbf" if bom else b"")
    codec = "utf-8" if bom else args.encoding
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (args.source, number)
        if args.columns is not None and len(line) > args.columns:
            sys.exit("%s: wider than %d columns" % (where, args.columns))
        try:
            data += line.encode(codec)
        except UnicodeEncodeError as e:
            sys.exit("%s: %r has no place in %s" %
                     (where, line[e.start:e.end], args.encoding))
        if number < len(lines):
            data += b"\r\n"
    os.makedirs(os.path.dirname(os.path.abspath(args.target)), exist_ok=True)
    with open(args.target, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
