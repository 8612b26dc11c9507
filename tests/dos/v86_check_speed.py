"""How long the check of virtual 8086 mode's rules (v86_check.py) takes on
a DOS program, against DOSBox running the same program on the same file
in the same run: the median of five runs of each, on the sample and on a
full file of 2000 taglines. The check runs with every violation counted
and with SMSW showing real mode, so that today's programs run to their
end; a program that keeps the rules takes less.

usage: v86_check_speed.py DOS_BUILD_DIR SOURCE_DIR [PROGRAM]
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing is written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
BUILD, SOURCE = map(os.path.abspath, sys.argv[1:3])
PROGRAM = sys.argv[3] if len(sys.argv) > 3 else "veko"
# The DOSBox tests' sessions, which take their tools from the command line.
sys.argv = [sys.argv[0], shutil.which("dosbox") or "dosbox", BUILD, SOURCE,
            "cpack", "mkfs.fat"]
sys.path.insert(0, HERE)
import test_dos  # noqa: E402
import v86_check  # noqa: E402
import veko_programs  # noqa: E402

RUNS = 5


def seconds(run, data):
    """The median time of RUNS runs of `run`, each in a folder holding the
    tagline file `data`."""
    times = []
    for _ in range(RUNS):
        folder = tempfile.mkdtemp(prefix="veko-v86-speed-")
        veko_programs.write(os.path.join(folder, "TAGLINES.MR"), data)
        started = time.monotonic()
        run(folder)
        times.append(time.monotonic() - started)
        shutil.rmtree(folder)
    return statistics.median(times)


def main():
    program = os.path.join(BUILD, PROGRAM + ".com")
    files = [("the sample", veko_programs.read(os.path.join(
        SOURCE, "sample", "taglines.mr"))),
        ("2000 taglines", veko_programs.FULL_FILE)]
    for what, data in files:
        dosbox = seconds(lambda folder: test_dos.Session(
            folder, ["d:\\%s.com > e:\\out.txt" % PROGRAM]), data)
        check = seconds(lambda folder: v86_check.check(
            program, folder, report_all=True, real_mode_smsw=True), data)
        print("%s: the check %.2f s, DOSBox %.2f s: %.2f of DOSBox's time"
              % (what, check, dosbox, check / dosbox))


if __name__ == "__main__":
    main()
