#!/usr/bin/env python3
"""Writes a text file for DOS: the UTF-8 text SOURCE in code page 437, with
CR LF line ends, as TARGET. Characters code page 437 lacks become '?'.

usage: dos_text.py SOURCE TARGET
"""
import os
import sys


def main():
    source, target = sys.argv[1:3]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    data = text.replace("\r\n", "\n").replace("\n", "\r\n")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(data.encode("cp437", errors="replace"))


if __name__ == "__main__":
    main()
