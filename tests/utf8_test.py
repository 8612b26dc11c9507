#!/usr/bin/env python3
"""Runs the built programs on UTF-8 tagline files at a frozen clock.

A run on the UTF-8 form of a code page 437 file must write, at the same
time, the UTF-8 form of what a run on the code page 437 file writes: the
same exit status, and standard output and the rewritten file in UTF-8
form. Checked on the fixtures and on random code page 437 files, each as
its UTF-8 form, with a byte-order mark before it, and with LF line ends.
Random UTF-8 files holding characters that code page 437 has not are
checked against the model of a run.

usage: utf8_test.py FAKETIME_LIBRARY SOURCE_DIR PROGRAM...
"""

import os
import random
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402
from veko_programs import (TOO_MANY, banner, random_file, read,  # noqa: E402
                           run_frozen, write)

FAKETIME, SOURCE = sys.argv[1:3]
PROGRAMS = sys.argv[3:]
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")
RANDOM_FILES = 150
BOM = b"\xef\xbb\xbf"


def run(program, data, seconds, scratch):
    """The exit status, standard output and the file a run on `data` at
    `seconds` leaves."""
    path = os.path.join(scratch, "taglines.mr")
    write(path, data)
    result = run_frozen(program, scratch, FAKETIME, seconds)
    return result.returncode, result.stdout, read(path)


def cp437_files(rng):
    """(name, bytes) of the fixtures and of random code page 437 files."""
    yield "sample", read(os.path.join(SOURCE, "sample", "taglines.mr"))
    for name in ("edges", "no-lf-boundary", "empty"):
        yield name, read(os.path.join(FIXTURES, name, "taglines.mr"))
    for i in range(RANDOM_FILES):
        yield "random %d" % i, random_file(rng)


def utf8_run_of(cp437_run, cp437, utf8):
    """What a run on `utf8`, the UTF-8 form of the code page 437 file
    `cp437` (perhaps with a byte-order mark before it), must give, the run
    on `cp437` having given `cp437_run`."""
    status, out, written = cp437_run
    text = utf8.split(b"\x1a", 1)[0]
    bom = utf8.startswith(BOM)
    if not bom and max(text, default=0) < 0x80:
        return cp437_run  # the same file
    # ASCII with LF line ends is a Unix text file, which the run on Linux
    # took for UTF-8 already.
    ascii_text = cp437.split(b"\x1a", 1)[0]
    unix_text = (max(ascii_text, default=0) < 0x80 and b"\n" in ascii_text
                 and b"\r\n" not in ascii_text)
    form = (lambda data: data) if unix_text else model.utf8_form
    if status == 1:
        return status, form(out), utf8  # refused, left as it was
    return status, form(out), (BOM if bom else b"") + form(written)


def variants(data):
    """(name, code page 437 file, UTF-8 file) for `data`."""
    yield "as UTF-8", data, model.utf8_form(data)
    yield "with a byte-order mark", data, BOM + model.utf8_form(data)
    lf = data.replace(b"\r", b"")
    yield "with LF line ends", lf, model.utf8_form(lf)


def check_utf8_forms(rng, scratch):
    failures = 0
    for name, data in cp437_files(rng):
        seconds = rng.randrange(1 << 31)
        for program in PROGRAMS:
            for variant, cp437, utf8 in variants(data):
                expected = utf8_run_of(run(program, cp437, seconds, scratch),
                                       cp437, utf8)
                if run(program, utf8, seconds, scratch) != expected:
                    failures += 1
                    print("%s on %s %s (%r) at %d: not the UTF-8 form of the "
                          "code page 437 run" % (os.path.basename(program),
                                                 name, variant, cp437, seconds))
    return failures


# Characters of UTF-8 tagline files that code page 437 has not, and some
# it has, the marker and the fill among them.
CHARACTERS = ("abc xyz", "é", "π", "\u00a0", "■", "Ж", "日本語", "ぁ", "“”",
              "€", "😀", "\ufeff", "\u0085", "\x1b", "\x00", "\r")


def random_utf8_file(rng):
    count = rng.choice([0, 1, 2, 3, 8, 30, 30, 2001])
    lines = []
    for _ in range(count):
        length = rng.choice([0, 1, 5, 41, 42, 43, 44, 45, 57, 58, 200])
        lines.append("".join(rng.choice(CHARACTERS)
                             for _ in range(length))[:length])
    ends = rng.choice(["\n", "\r\n", None])
    text = "".join(line + (ends or rng.choice(["\n", "\r\n"]))
                   for line in lines)
    if text and rng.random() < 0.4:
        text = text[:-1]  # no line end at the end
    data = text.encode()
    if rng.random() < 0.3:
        data = BOM + data
    return data


def check_against_the_model(rng, scratch):
    failures = 0
    banners = {os.path.basename(p): banner(SOURCE, os.path.basename(p))
               for p in PROGRAMS}
    for i in range(RANDOM_FILES):
        data = random_utf8_file(rng)
        seconds = rng.randrange(1 << 31)
        for program in PROGRAMS:
            name = os.path.basename(program)
            out, written = model.run(name, data, seconds & 0xFFFF,
                                     banners[name], unix=True)
            status = 1 if TOO_MANY in out else 0
            if run(program, data, seconds, scratch) != (status, out, written):
                failures += 1
                print("%s differs from the model on %r at %d"
                      % (name, data, seconds))
    return failures


def main():
    rng = random.Random(20261225)
    with tempfile.TemporaryDirectory() as scratch:
        failures = check_utf8_forms(rng, scratch)
        failures += check_against_the_model(rng, scratch)
    print("%d runs differ" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
