"""The DOS programs as DOS runs them under a memory manager such as EMM386
or JEMM, in virtual 8086 mode, checked by v86_check.py: on the files of the
DOSBox tests, each run keeps that mode's rules (no privileged instruction,
no memory offset past FFFFh), ends with the status of a run under DOSBox
and leaves the model's standard output and file, at a clock that stands
still and so gives one seed.

usage: test_v86.py DOS_BUILD_DIR SOURCE_DIR
"""

import calendar
import datetime
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing is written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import model  # noqa: E402
import v86_check  # noqa: E402
import veko_programs  # noqa: E402
from veko_programs import (FULL_FILE, LEECH_FILE, LONG_LINES_FILE,  # noqa: E402
                           MIXED, MIXED_WITH_EOF, OUT_OF_MEMORY, SEARCHING,
                           UTF8, UTF8_CRLF,
                           code_page_437, fixture, read, screen_after,
                           snapshot, write)

BUILD, SOURCE = map(os.path.abspath, sys.argv[1:3])
NAME = "TAGLINES.MR"  # as DOS writes it
SAMPLE = read(os.path.join(SOURCE, "sample", "taglines.mr"))
FIRST_CLOCK = datetime.datetime(2026, 1, 2, 3, 4, 5)


def clock(case):
    """The frozen clock of the case numbered `case`: a seed of its own."""
    return FIRST_CLOCK + datetime.timedelta(seconds=7919 * case)


def seed(when):
    return calendar.timegm(when.timetuple()) & 0xFFFF


def banner(program):
    return veko_programs.banner(SOURCE, program, "DOS")


def fixture_files():
    """The tagline files of the program tests' fixtures, by folder."""
    folder = os.path.join(SOURCE, "tests", "fixtures")
    return [(name, fixture(SOURCE, name + "/taglines.mr"))
            for name in sorted(os.listdir(folder))
            if os.path.exists(os.path.join(folder, name, "taglines.mr"))]


class V86Test(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="veko-v86-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.cases = 0

    def path(self):
        return os.path.join(self.directory, NAME)

    def run_program(self, program, arguments="", **options):
        """Runs `program` under the check in the scratch directory, each run
        at a clock of its own; returns the result and the clock."""
        self.cases += 1
        when = clock(self.cases)
        result = v86_check.check(os.path.join(BUILD, program + ".com"),
                                 self.directory, arguments=arguments,
                                 clock=when, **options)
        self.assertEqual(result.sites, [], result.summary())
        self.assertEqual(result.ended, "the program ended")
        self.last = result
        return result, when

    def assert_scrambled(self, program, original, **options):
        for entry in os.listdir(self.directory):
            os.remove(os.path.join(self.directory, entry))
        write(self.path(), original)
        result, when = self.run_program(program, **options)
        out, written = model.run(program, original, seed(when),
                                 banner(program), unix=False)
        self.assertEqual(result.status, 0, bytes(result.stdout[-300:]))
        self.assertEqual(bytes(result.stdout), model.crlf(out))
        self.assertEqual(read(self.path()), written)
        self.assertEqual(bytes(result.stderr), b"")
        self.assertEqual(os.listdir(self.directory), [NAME])
        return written

    def test_scrambles_the_file_and_shows_a_tagline(self):
        cases = [
            ("sample", SAMPLE),
            ("mixed", MIXED),
            ("0x1A", MIXED_WITH_EOF),
            ("full", FULL_FILE),
            ("more than 1000", LEECH_FILE),
            ("long lines", LONG_LINES_FILE),
            ("UTF-8", UTF8),
            ("UTF-8, CR LF", UTF8_CRLF),
        ] + fixture_files()
        for program in veko_programs.PROGRAMS:
            for what, original in cases:
                with self.subTest(program=program, file=what):
                    self.assert_scrambled(program, original)

    def test_a_run_on_the_screen_shows_every_byte_as_its_glyph(self):
        # Standard output is the screen, which the programs write through
        # the BIOS.
        cases = [
            ("sample", SAMPLE),
            ("UTF-8", UTF8),
            ("control bytes", b"bell\x07 tab\tnul\x00 del\x7f\r\n"),
        ]
        for program in veko_programs.PROGRAMS:
            for what, original in cases:
                with self.subTest(program=program, file=what):
                    write(self.path(), original)
                    result, when = self.run_program(program, console=True)
                    out, written = model.run(program, original, seed(when),
                                             banner(program), unix=False)
                    shown = model.crlf(out)
                    if model.Form(original, unix=False).utf8:
                        shown = code_page_437(shown)
                    self.assertEqual(result.status, 0)
                    self.assertEqual(result.screen, [
                        row.rstrip() for row in screen_after(shown)])
                    self.assertEqual(read(self.path()), written)

    def test_a_branded_file_is_scrambled_again(self):
        # The first run brands a record; the next finds it branded.
        for program in veko_programs.PROGRAMS:
            for original in (SAMPLE, UTF8):
                with self.subTest(program=program, utf8=original is UTF8):
                    branded = self.assert_scrambled(program, original)
                    self.assertIn(veko_programs.tag(program).decode(
                        "cp437").encode("utf-8" if original is UTF8 else "cp437"),
                        branded)
                    self.assert_scrambled(program, branded)

    def test_refusals_leave_the_directory_as_it_was(self):
        too_many_utf8 = "Кот\r\n".encode() * 2001

        def make_utf8(path):
            write(path, too_many_utf8)
            return too_many_utf8
        cases = veko_programs.dos_refusals() + [
            ("2001 UTF-8 taglines", make_utf8, None)]
        for program in veko_programs.PROGRAMS:
            for what, make, report in cases:
                with self.subTest(program=program, what=what):
                    shutil.rmtree(self.directory)
                    os.mkdir(self.directory)
                    data = make(self.path())
                    shown = (banner(program) + report if report is not None
                             else model.run(program, data, 0, banner(program),
                                            unix=False)[0])
                    before = snapshot(self.directory)
                    result, _ = self.run_program(program)
                    self.assertEqual(result.status, 1)
                    self.assertEqual(bytes(result.stdout), model.crlf(shown))
                    self.assertEqual(bytes(result.stderr), b"")
                    self.assertEqual(snapshot(self.directory), before)

    def test_help_and_version_leave_the_file_alone(self):
        help_text = fixture(SOURCE, "help-veko-dos.txt")
        cases = [
            ("veko", " --help", help_text),
            ("veko286", " -h", help_text.replace(b"veko", b"veko286", 1)),
            ("veko", " -V", fixture(SOURCE, "version-veko.txt")),
            ("veko286", " --version", fixture(SOURCE, "version-veko286.txt")),
        ]
        write(self.path(), SAMPLE)
        for program, arguments, shown in cases:
            with self.subTest(program=program, arguments=arguments):
                result, _ = self.run_program(program, arguments)
                self.assertEqual(result.status, 0)
                self.assertEqual(bytes(result.stdout), model.crlf(shown))
                self.assertEqual(read(self.path()), SAMPLE)

    def test_a_full_file_needs_the_memory_the_documents_tell(self):
        # A program segment prefix higher up leaves less conventional
        # memory free. docs/dos.md: a full file of taglines of 57
        # characters runs in 250 KB, one of 80 characters in 300 KB; with
        # less, the run is refused and the file left as it was.
        wider = b"".join(b"%04d " % i + b"x" * 75 + b"\r\n"
                         for i in range(2000))
        cases = [(FULL_FILE, 250, True), (FULL_FILE, 240, False),
                 (wider, 300, True), (wider, 250, False)]
        for original, free, fits in cases:
            with self.subTest(size=len(original), free=free):
                psp = 0xA000 - free * 1024 // 16
                if fits:
                    self.assert_scrambled("veko", original, psp=psp)
                    continue
                write(self.path(), original)
                result, _ = self.run_program("veko", psp=psp)
                self.assertEqual(result.status, 1)
                self.assertEqual(bytes(result.stdout), model.crlf(
                    banner("veko") + SEARCHING + OUT_OF_MEMORY))
                self.assertEqual(read(self.path()), original)
                self.assertEqual(os.listdir(self.directory), [NAME])

    def test_real_mode_runs_the_same_instructions(self):
        # The programs have one memory model: with SMSW showing real mode,
        # as under DOSBox, whose tests cover that mode, a run takes just the
        # instructions it takes in virtual 8086 mode.
        for program in veko_programs.PROGRAMS:
            with self.subTest(program=program):
                runs = []
                for real_mode in (False, True):
                    self.cases = 0  # the same clock, and so the same seed
                    written = self.assert_scrambled(
                        program, FULL_FILE, real_mode_smsw=real_mode)
                    runs.append((written, self.last.instructions))
                self.assertEqual(runs[0], runs[1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
