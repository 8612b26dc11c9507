#!/usr/bin/env python3
"""Runs the built programs on many random tagline files and compares the
exact bytes of standard output and of the rewritten file with the model of
a run. The files are made of the bytes that mean something to the program
(CR, LF, 0x1A, the line-break marker, zero bytes) around lines whose
lengths sit at the branding bounds, at varied times.

usage: model_test.py FAKETIME_LIBRARY FIXTURE_DIR PROGRAM...
"""

import os
import random
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402
from veko_programs import TOO_MANY, random_file, read, run_frozen, write  # noqa: E402

FAKETIME, FIXTURES = sys.argv[1:3]
PROGRAMS = sys.argv[3:]
RUNS = 400  # files per program


def main():
    rng = random.Random(20261222)
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for program in PROGRAMS:
            name = os.path.basename(program)
            banner = read(os.path.join(FIXTURES, "banner-" + name + ".txt"))
            for i in range(RUNS):
                data = random_file(rng)
                seconds = rng.randrange(1 << 31)
                path = os.path.join(scratch, "taglines.mr")
                write(path, data)
                run = run_frozen(program, scratch, FAKETIME, seconds)
                rewritten = read(path)
                expected = model.run(name, data, seconds & 0xFFFF, banner,
                                     unix=True)
                status = 1 if TOO_MANY in expected[0] else 0
                if (run.stdout, rewritten) != expected or run.returncode != status:
                    failures += 1
                    print("%s differs from the model on %r at %d: status %d"
                          % (name, data, seconds, run.returncode))
    print("%d of %d runs differ" % (failures, RUNS * len(PROGRAMS)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
