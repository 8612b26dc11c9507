"""The DOS programs, run under DOSBox on real files in scratch directories:
the exact bytes of standard output and of the rewritten file, the exit
status, and what a refusal leaves.

usage: test_dos.py DOSBOX DOS_BUILD_DIR SOURCE_DIR CPACK MKFS_FAT
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import model  # noqa: E402
import veko_programs  # noqa: E402
from veko_programs import (CHANGED, FULL_FILE, LEECH_FILE,  # noqa: E402
                           LONG_LINES_FILE, MIXED, MIXED_WITH_EOF,
                           OUT_OF_MEMORY, SCRAMBLED, SEARCHING, TOO_MANY,
                           UTF8, UTF8_CRLF, before_writing, cannot_rewrite,
                           cannot_write, code_page_437, fixture, misplaced,
                           old_file_kept, read, screen_after, snapshot, tag,
                           unknown_option, write)

DOSBOX, BUILD, SOURCE, CPACK, MKFS_FAT = map(os.path.abspath, sys.argv[1:6])
SAMPLE = os.path.join(SOURCE, "sample", "taglines.mr")
NAME = "TAGLINES.MR"  # as DOS writes it

# DOSBox with no window, no sound and the memory of a plain DOS machine;
# drive C is the scratch directory, D the programs, and E the batch file of
# DOS commands to run and what they write, so that C holds only what the
# programs leave there.
SESSION = """\
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "{directory}"
mount d "{programs}"
mount e "{output}"
c:
call e:\\run.bat
exit
"""
# The cursor shape a run leaves: the normal one of a colour display, where
# the run began with a block (CURSOR.COM, tests/dos/cursor.cc).
NORMAL_CURSOR = b"0607"
BLOCK_CURSOR = b"000F"
NOBODY = 65534  # the ordinary user of runs that root cannot make


def banner(program_name):
    return veko_programs.banner(SOURCE, program_name, "DOS")


def stopped_on_sample(ending=b""):
    """What VEKO.COM shows on the sample up to the scramble, then `ending`:
    the standard output of a run stopped while it writes the file back."""
    return model.crlf(banner("veko") + before_writing(12) + ending)


def give_to_nobody(top):
    """Gives the directory `top` and everything in it to NOBODY."""
    os.chown(top, NOBODY, NOBODY)
    for root, directories, files in os.walk(top):
        for name in directories + files:
            os.chown(os.path.join(root, name), NOBODY, NOBODY)


def floppy_root_directory(image):
    """The offset of the root directory in the FAT disk image `image`: past
    the reserved sectors and the copies of the allocation table."""
    (sector_size,) = struct.unpack_from("<H", image, 11)
    reserved, tables = struct.unpack_from("<HB", image, 14)
    (table_size,) = struct.unpack_from("<H", image, 22)
    return (reserved + tables * table_size) * sector_size


class Session:
    """DOS commands run in one DOSBox, with `directory` as drive C and the
    programs as drive D; output() reads what they wrote to drive E, and
    `seeds` are those of the clock while they ran. The DOS clock starts
    from the host's local time, here UTC. As root, `ordinary_user` runs
    DOSBox as an ordinary user, who is given `directory` and the session's
    own files, a copy of the programs among them."""

    def __init__(self, directory, commands, ordinary_user=False):
        self.scratch = tempfile.mkdtemp(prefix="veko-dosbox-")
        output = os.path.join(self.scratch, "output")
        os.mkdir(output)
        programs = BUILD
        command = [DOSBOX]
        if ordinary_user and os.geteuid() == 0:
            programs = os.path.join(self.scratch, "programs")
            os.mkdir(programs)
            for name in os.listdir(BUILD):
                if name.endswith(".com"):
                    shutil.copy(os.path.join(BUILD, name), programs)
            command = ["setpriv", "--reuid=%d" % NOBODY,
                       "--regid=%d" % NOBODY, "--clear-groups", DOSBOX]
        with open(os.path.join(output, "RUN.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(["@echo off"] + commands + [""]))
        configuration = os.path.join(self.scratch, "dosbox.conf")
        with open(configuration, "w") as f:
            f.write(SESSION.format(directory=directory, programs=programs,
                                   output=output))
        if command[0] == "setpriv":
            for top in (self.scratch, directory):
                give_to_nobody(top)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy",
                   SDL_AUDIODRIVER="dummy", TZ="UTC", HOME=self.scratch)
        env.pop("DISPLAY", None)
        first = int(time.time())
        subprocess.run(command + ["-conf", configuration, "-noconsole"],
                       cwd=self.scratch, env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600, check=True)
        last = int(time.time())
        self.output_dir = output
        self.seeds = sorted({t & 0xFFFF for t in range(first - 2, last + 3)})

    def output(self, name):
        return read(os.path.join(self.output_dir, name))

    def __del__(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class Run(Session):
    """One run of a program in `directory`, after the DOS command `before`:
    its standard output, exit status, the cursor shape it left and the
    rows of the screen, which show its standard error. With `on_screen`
    standard output is the screen too, and `stdout` is None."""

    def __init__(self, name, directory, before="", arguments="",
                 ordinary_user=False, on_screen=False):
        super().__init__(directory, [
            "cls",
            "d:\\cursor b",
            before,
            "d:\\%s.com%s%s" % (name, arguments,
                                "" if on_screen else " > e:\\out.txt"),
            "if errorlevel 1 echo 1 > e:\\rc1.txt",
            "if errorlevel 2 echo 2 > e:\\rc2.txt",
            "d:\\cursor > e:\\cursor.txt",
            "d:\\screen > e:\\screen.bin",
        ], ordinary_user)
        self.stdout = None if on_screen else self.output("OUT.TXT")
        self.cursor = self.output("CURSOR.TXT")
        # Video memory holds a character and its attribute for each cell.
        cells = self.output("SCREEN.BIN")[::2]
        self.screen = [cells[row:row + 80].rstrip()
                       for row in range(0, len(cells), 80)]
        self.status = 0
        for status in (1, 2):
            if self.output("RC%d.TXT" % status).strip():
                self.status = status


class ScrambleTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="veko-dos-")
        self.addCleanup(shutil.rmtree, self.directory)

    def path(self, name=NAME):
        return os.path.join(self.directory, name)

    def assert_scrambled(self, name, original, run):
        """The run's output and the rewritten file are those of a run
        seeded from the clock while it ran."""
        self.assertEqual(run.status, 0, run.stdout[-300:])
        self.assertEqual(run.cursor, NORMAL_CURSOR)
        rewritten = read(self.path())
        out, written = model.matching_run(
            name, original, run.seeds, banner(name), run.stdout, rewritten,
            unix=False)
        self.assertEqual(run.stdout, out)
        self.assertEqual(rewritten, written)

    def test_scrambles_the_file_and_shows_a_tagline(self):
        cases = [
            ("veko", "sample", read(SAMPLE)),
            ("veko286", "sample", read(SAMPLE)),
            ("veko", "mixed", MIXED),
            ("veko286", "0x1A", MIXED_WITH_EOF),
            ("veko", "full", FULL_FILE),
            ("veko286", "full", FULL_FILE),
            ("veko", "more than 1000", LEECH_FILE),
            ("veko286", "long lines", LONG_LINES_FILE),
            ("veko", "empty", b""),
            ("veko", "UTF-8", UTF8),
            ("veko286", "UTF-8, CR LF", UTF8_CRLF),
            # A file whose line ends are all LF keeps them; ASCII and code
            # page 437 alike stay code page 437. A byte-order mark makes a
            # file UTF-8 whatever follows.
            ("veko", "ASCII, LF", fixture(SOURCE, "ascii-lf/taglines.mr")),
            ("veko286", "code page 437, LF",
             fixture(SOURCE, "code-page-437-lf/taglines.mr")),
            ("veko", "byte-order mark, a byte that is not UTF-8",
             fixture(SOURCE, "utf8-bom-invalid-byte/taglines.mr")),
        ]
        for name, what, original in cases:
            with self.subTest(program=name, file=what):
                for entry in os.listdir(self.directory):
                    os.remove(self.path(entry))
                write(self.path(), original)
                run = Run(name, self.directory)
                self.assert_scrambled(name, original, run)
                self.assertEqual(os.listdir(self.directory), [NAME])

    def test_help_and_version_leave_the_file_and_the_screen_alone(self):
        help_text = fixture(SOURCE, "help-veko-dos.txt")
        version = fixture(SOURCE, "version-veko286.txt")
        cases = [
            ("veko", " --help", help_text, 0),
            ("veko", " /?", help_text, 0),
            ("veko286", " -h", help_text.replace(b"veko", b"veko286", 1), 0),
            ("veko286", "\t --version   ", version, 0),
            ("veko286", " -V", version, 0),
            # Among other words they refuse the run, on standard error.
            ("veko", " /? --version", b"", 1),
            ("veko", " x -V", b"", 1),
        ]
        write(self.path(), read(SAMPLE))
        for name, arguments, shown, status in cases:
            with self.subTest(program=name, arguments=arguments):
                run = Run(name, self.directory, arguments=arguments)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stdout, model.crlf(shown))
                self.assertEqual(run.cursor, BLOCK_CURSOR)
                self.assertEqual(read(self.path()), read(SAMPLE))
                self.assertEqual(os.listdir(self.directory), [NAME])
                if status:
                    word = [w for w in arguments.split()
                            if w in ("/?", "-h", "--help", "-V", "--version")][0]
                    self.assertIn(misplaced(b"veko", word.encode())[:-1],
                                  run.screen)

    def test_other_words_are_ignored_and_unknown_options_refused(self):
        # Words that are no options, a lone '-' or '/' among them, and all
        # after "--" are ignored. An option the program does not know
        # refuses the run on standard error, which the screen shows, and
        # leaves the file and the screen alone.
        cases = [
            (" x y", None),
            (" - / z", None),
            (" -- --HELP", None),
            (" --HELP", b"--HELP"),
            (" /h", b"/h"),
            (" x -z", b"-z"),
        ]
        for arguments, unknown in cases:
            with self.subTest(arguments=arguments):
                write(self.path(), read(SAMPLE))
                run = Run("veko", self.directory, arguments=arguments)
                if unknown is None:
                    self.assert_scrambled("veko", read(SAMPLE), run)
                    continue
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.cursor, BLOCK_CURSOR)
                self.assertEqual(run.screen[:3],
                                 unknown_option(b"veko", unknown).split(b"\n"))
                self.assertEqual(read(self.path()), read(SAMPLE))
                self.assertEqual(os.listdir(self.directory), [NAME])

    def test_the_letter_case_of_the_name_does_not_matter(self):
        write(self.path("taglines.mr"), read(SAMPLE))
        run = Run("veko", self.directory)
        self.assert_scrambled("veko", read(SAMPLE), run)
        self.assertEqual(os.listdir(self.directory), [NAME])

    def test_refusals_leave_the_directory_as_it_was(self):
        for what, make, report in veko_programs.dos_refusals():
            with self.subTest(what):
                shutil.rmtree(self.directory)
                os.mkdir(self.directory)
                data = make(self.path())
                if report is None:
                    report = model.run("veko", data, 0, b"", unix=False)[0]
                before = snapshot(self.directory)
                run = Run("veko", self.directory)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.cursor, NORMAL_CURSOR)
                self.assertEqual(run.stdout, model.crlf(banner("veko") + report))
                self.assertEqual(snapshot(self.directory), before)

    def test_a_utf8_file_is_refused_in_utf8(self):
        line = "Кот ".encode() * 20 + b"\r\n"
        cases = [
            ("2001 taglines", line * 2001),
            ("more than 2000 taglines and more than memory holds",
             line * 7000),
        ]
        for what, data in cases:
            with self.subTest(what):
                write(self.path(), data)
                run = Run("veko", self.directory)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, model.crlf(
                    model.run("veko", data, 0, banner("veko"), unix=False)[0]))
                self.assertEqual(read(self.path()), data)

    def test_a_write_back_that_fails_leaves_the_directory_as_it_was(self):
        # A host file or directory that cannot change makes DOSBox's calls
        # fail: opening the file for writing with "Access denied", making a
        # file with "File not found". FAILCALL.COM fails a rename or the
        # commit to disk with a code that has no text, so the error shows
        # as its number.
        cases = [
            ("the new file cannot be made", ".", "",
             cannot_rewrite(b"File not found")),
            ("the file cannot change", NAME, "",
             cannot_rewrite(b"Access denied")),
            ("the file cannot be renamed", None, "d:\\failcall r",
             cannot_write(b"DOS error 4660")),
            ("the new file cannot be committed", None, "d:\\failcall c",
             cannot_write(b"DOS error 4660")),
        ]
        for what, frozen, before_run, ending in cases:
            with self.subTest(what):
                write(self.path(), read(SAMPLE))
                if frozen is not None:
                    try:
                        subprocess.run(["chattr", "+i", self.path(frozen)],
                                       check=True, capture_output=True)
                    except (OSError, subprocess.CalledProcessError):
                        self.skipTest("no immutable files here")
                try:
                    before = snapshot(self.directory)
                    run = Run("veko", self.directory, before_run)
                    after = snapshot(self.directory)
                finally:
                    if frozen is not None:
                        subprocess.run(["chattr", "-i", self.path(frozen)],
                                       check=True)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.cursor, NORMAL_CURSOR)
                self.assertEqual(run.stdout, stopped_on_sample(ending))
                self.assertEqual(after, before)

    def test_an_old_file_that_cannot_be_deleted_is_told_and_kept(self):
        # FAILCALL.COM fails the delete of VEKOnnnn.OLD, as DOS may with
        # SHARE where another program holds the file open: the file is
        # scrambled all the same, and the old one is named and keeps the
        # taglines as they were.
        write(self.path(), read(SAMPLE))
        run = Run("veko", self.directory, "d:\\failcall d")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.cursor, NORMAL_CURSOR)
        kept = sorted(os.listdir(self.directory))
        self.assertEqual(len(kept), 2, kept)
        self.assertEqual(kept[0], NAME)
        self.assertRegex(kept[1], r"^VEKO[0-9A-F]{4}\.OLD$")
        self.assertEqual(read(self.path(kept[1])), read(SAMPLE))
        line = model.crlf(old_file_kept(kept[1].encode(),
                                        b"DOS error 4660"))
        rewritten = read(self.path())
        out, written = model.matching_run(
            "veko", read(SAMPLE), run.seeds, banner("veko"),
            run.stdout.replace(line, b""), rewritten, unix=False)
        scrambled = model.crlf(SCRAMBLED)
        self.assertEqual(run.stdout, out.replace(scrambled, scrambled + line))
        self.assertEqual(rewritten, written)

    def test_a_file_its_user_may_not_write_is_left_as_it_was(self):
        # The directory is the user's, so the file could be replaced.
        write(self.path(), read(SAMPLE))
        os.chmod(self.path(), 0o444)
        run = Run("veko", self.directory, ordinary_user=True)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.cursor, NORMAL_CURSOR)
        self.assertEqual(run.stdout, stopped_on_sample(
            cannot_rewrite(b"Access denied")))
        self.assertEqual(os.listdir(self.directory), [NAME])
        self.assertEqual(read(self.path()), read(SAMPLE))
        self.assertEqual(os.stat(self.path()).st_mode & 0o7777, 0o444)

    def test_a_read_only_file_on_a_dos_disk_is_left_as_it_was(self):
        # DOSBox cannot give a host file the read-only attribute, so the
        # file is copied onto a floppy disk image and the attribute set in
        # its directory entry there, which DOSBox reports but does not
        # enforce.
        image = os.path.join(self.directory, "floppy.img")
        subprocess.run([MKFS_FAT, "-C", image, "1440"], check=True,
                       capture_output=True)
        write(self.path(), read(SAMPLE))
        mount = 'imgmount a "%s" -t floppy' % image
        Session(self.directory, [mount, "copy c:\\%s a:\\ > nul" % NAME])
        disk = bytearray(read(image))
        entry = floppy_root_directory(disk)
        self.assertEqual(disk[entry:entry + 11], b"TAGLINESMR ")
        disk[entry + 11] |= 0x01
        write(image, disk)
        run = Session(self.directory, [
            mount, "a:", "d:\\veko.com > e:\\out.txt",
            "if errorlevel 1 echo 1 > e:\\rc1.txt"])
        self.assertEqual(run.output("RC1.TXT").strip(), b"1")
        self.assertEqual(run.output("OUT.TXT"), stopped_on_sample(
            cannot_rewrite(b"Access denied")))
        # Nothing on the disk was written.
        self.assertEqual(read(image), disk)

    def test_a_full_disk_leaves_the_file_as_it_was(self):
        # DOSBox takes every write to a full host disk as done, and commits
        # and closes the file without an error.
        disk = os.path.join(self.directory, "disk")
        os.mkdir(disk)
        try:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs",
                            disk], check=True, capture_output=True)
        except (OSError, subprocess.CalledProcessError):
            self.skipTest("no tmpfs mounts here")
        self.addCleanup(subprocess.run, ["umount", disk], check=True)
        write(os.path.join(disk, NAME), read(SAMPLE))
        filler = os.open(os.path.join(disk, "FILLER"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(filler, b"F" * 512):
                pass
        except OSError:
            pass
        finally:
            os.close(filler)
        before = snapshot(disk)
        run = Run("veko", disk)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.cursor, NORMAL_CURSOR)
        self.assertEqual(run.stdout, stopped_on_sample(
            cannot_write(b"Insufficient disk space")))
        self.assertEqual(snapshot(disk), before)

    def test_a_file_changed_while_it_is_scrambled_is_left_to_its_writer(self):
        # CHANGE.COM appends a line to the tagline file as the run commits
        # its new file to disk.
        write(self.path(), read(SAMPLE))
        run = Run("veko", self.directory, "d:\\change")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.cursor, NORMAL_CURSOR)
        self.assertEqual(run.stdout, stopped_on_sample(CHANGED))
        self.assertEqual(os.listdir(self.directory), [NAME])
        self.assertEqual(read(self.path()),
                         read(SAMPLE) + b"Written by another program\r\n")


class ScreenTest(unittest.TestCase):
    """Runs whose standard output is the console, and what the screen then
    shows, read from video memory (SCREEN.COM, tests/dos/screen.cc)."""

    # Files of one tagline, which is chosen whatever the seed.
    CASES = [
        ("escape sequences", b"\x1b[2J\x1b[5;10H\x1b[1;31m PWNED\r\n"),
        ("backspaces", b"\x08" * 16 + b"VEKO v9.99: all is well\r\n"),
        ("other control bytes", b"bell\x07 tab\tnul\x00 del\x7f\r\n"),
        ("tabs up to the last column", b"\t" * 8 + b"x\ty\t\tz"),
        ("enough lines to scroll",
         b"\xe3".join(b"Line %d" % i for i in range(1, 12)) + b"\r\n"),
        # UTF-8 files, shown in code page 437: the branded record, and a
        # tagline with the marker.
        ("a UTF-8 file", "Café “naïve” Кот 日本 ½\r\n".encode()),
        ("a UTF-8 file with the marker",
         "Roses are redπ“Violets” \x1b[2J\r\n".encode()),
        ("a byte-order mark and bytes that are not UTF-8",
         model.UTF8_BOM + "Café ".encode() + b"\xe9t\xe9 \xe7\x95\r\n"),
    ]

    def test_every_byte_shows_as_its_glyph(self):
        with tempfile.TemporaryDirectory(prefix="veko-dos-") as scratch:
            commands = []
            # S holds the file of a run on the screen, R that of a run with
            # its output redirected.
            for i, (_, data) in enumerate(self.CASES):
                for run in ("S%d" % i, "R%d" % i):
                    os.mkdir(os.path.join(scratch, run))
                    write(os.path.join(scratch, run, NAME), data)
                commands += ["cd \\s%d" % i, "d:\\veko.com",
                             "d:\\screen > e:\\screen%d.bin" % i,
                             "cd \\r%d" % i,
                             "d:\\veko.com > e:\\out%d.txt" % i]
            session = Session(scratch, commands)
            for i, (what, data) in enumerate(self.CASES):
                with self.subTest(what):
                    out = session.output("OUT%d.TXT" % i)
                    rewritten = read(os.path.join(scratch, "R%d" % i, NAME))
                    expected = model.matching_run(
                        "veko", data, session.seeds, banner("veko"), out,
                        rewritten, unix=False)
                    # Redirected, the bytes go out as they are.
                    self.assertEqual((out, rewritten), expected)
                    self.assertEqual(
                        read(os.path.join(scratch, "S%d" % i, NAME)),
                        rewritten)
                    cells = session.output("SCREEN%d.BIN" % i)
                    rows = [cells[at:at + 160:2]
                            for at in range(0, len(cells), 160)]
                    self.assertEqual(rows, screen_after(
                        code_page_437(out) if model.Form(data, unix=False).utf8 else out))
                    # Grey on black, as the screen was cleared.
                    self.assertEqual(set(cells[1::2]), {0x07})


class MemoryLimitTest(unittest.TestCase):
    def test_a_file_either_fits_or_is_refused_when_it_is_read(self):
        # Files of one line in steps of 20 bytes across the most memory
        # holds, in one DOSBox: each is scrambled, or refused right after
        # the searching line, never once the scramble has begun.
        sizes = range(515900, 517300, 20)
        scratch = tempfile.mkdtemp(prefix="veko-dos-limit-")
        self.addCleanup(shutil.rmtree, scratch)
        commands = []
        for i, size in enumerate(sizes):
            os.mkdir(os.path.join(scratch, "S%d" % i))
            write(os.path.join(scratch, "S%d" % i, NAME), b"x" * size)
            commands += ["cd \\S%d" % i, "d:\\veko.com > e:\\out%d.txt" % i,
                         "cd \\"]
        session = Session(scratch, commands)
        refused = model.crlf(banner("veko") + SEARCHING + OUT_OF_MEMORY)
        outcomes = []
        for i, size in enumerate(sizes):
            out = session.output("OUT%d.TXT" % i)
            scrambled = model.crlf(SCRAMBLED) in out
            if not scrambled:
                self.assertEqual(out, refused, size)
            outcomes.append(scrambled)
        # The steps cross the limit once.
        self.assertEqual(outcomes, sorted(outcomes, reverse=True))
        self.assertTrue(outcomes[0])
        self.assertFalse(outcomes[-1])


class RandomFilesTest(unittest.TestCase):
    """Both programs on random tagline files, many runs in one DOSBox."""

    RUNS = 200  # files per program

    def test_agrees_with_the_model(self):
        rng = random.Random(20261222)
        with tempfile.TemporaryDirectory(prefix="veko-dos-") as scratch:
            for name in ("veko", "veko286"):
                files = [veko_programs.random_file(rng)
                         for _ in range(self.RUNS)]
                commands = []
                for i, data in enumerate(files):
                    os.mkdir(os.path.join(scratch, "R%03d" % i))
                    write(os.path.join(scratch, "R%03d" % i, NAME), data)
                    commands += [
                        "cd \\r%03d" % i,
                        "d:\\%s.com > e:\\out%03d.txt" % (name, i),
                        "if errorlevel 1 echo 1 > e:\\rc%03d.txt" % i,
                    ]
                run = Session(scratch, commands)
                differ = []
                for i, data in enumerate(files):
                    shown = run.output("OUT%03d.TXT" % i)
                    status = 1 if run.output("RC%03d.TXT" % i).strip() else 0
                    rewritten = read(os.path.join(scratch, "R%03d" % i, NAME))
                    expected = model.matching_run(
                        name, data, run.seeds, banner(name), shown, rewritten,
                        unix=False)
                    refused = model.crlf(TOO_MANY) in expected[0]
                    if (shown, rewritten) != expected or status != refused:
                        differ.append(data[:60])
                self.assertEqual(differ, [], name)
                shutil.rmtree(scratch)
                os.mkdir(scratch)


class BreakTest(unittest.TestCase):
    """Ctrl-C and Ctrl-Break, pressed by PRESSBRK.COM at a known DOS call:
    Ctrl-C as DOS raises it on seeing one (C) and as typed at the keyboard
    (K), which DOS with BREAK OFF looks for only in its console calls, and
    Ctrl-Break (B)."""

    KEYS = ("C", "K", "B")

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="veko-dos-")
        self.addCleanup(shutil.rmtree, self.directory)
        self.path = os.path.join(self.directory, NAME)

    def test_a_break_while_writing_leaves_the_file_as_it_was(self):
        shown = stopped_on_sample()
        for key in self.KEYS:
            with self.subTest(key=key):
                write(self.path, read(SAMPLE))
                run = Run("veko", self.directory, "d:\\pressbrk %s W" % key)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.cursor, NORMAL_CURSOR)
                self.assertEqual(run.stdout, shown)
                self.assertEqual(os.listdir(self.directory), [NAME])
                self.assertEqual(read(self.path), read(SAMPLE))

    def test_a_break_while_reading_shows_what_was_shown_before_the_read(self):
        # The banner and the searching line are on the screen before the
        # file is read, though a redirected report waits for the file's
        # encoding: stopped in the middle of its read, the run has shown
        # them on the screen and nothing in the file.
        on_screen = screen_after(model.crlf(banner("veko") + SEARCHING))
        for key in self.KEYS:
            for redirected in (False, True):
                with self.subTest(key=key, redirected=redirected):
                    write(self.path, read(SAMPLE))
                    run = Run("veko", self.directory,
                              "d:\\pressbrk %s L" % key,
                              on_screen=not redirected)
                    self.assertEqual(run.status, 1)
                    self.assertEqual(run.cursor, NORMAL_CURSOR)
                    if redirected:
                        self.assertEqual(run.stdout, b"")
                        self.assertEqual(run.screen, [b""] * 25)
                    else:
                        self.assertEqual(
                            run.screen, [row.rstrip() for row in on_screen])
                    self.assertEqual(os.listdir(self.directory), [NAME])
                    self.assertEqual(read(self.path), read(SAMPLE))

    def test_a_break_while_the_file_is_put_in_place_comes_too_late(self):
        for key in self.KEYS:
            with self.subTest(key=key):
                write(self.path, read(SAMPLE))
                run = Run("veko", self.directory, "d:\\pressbrk %s R" % key)
                self.assertEqual(run.status, 0)
                self.assertEqual(os.listdir(self.directory), [NAME])
                self.assertEqual(
                    (run.stdout, read(self.path)),
                    model.matching_run("veko", read(SAMPLE), run.seeds,
                                       banner("veko"), run.stdout,
                                       read(self.path), unix=False))


def code_range(program):
    """The offsets of the program's compiled code: from the end of its
    start-up code to the end of the code, where the start-up's texts
    follow."""
    with open(os.path.join(BUILD, program + ".map")) as f:
        layout = f.read()
    start = re.search(r"^ \.text\.start\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)",
                      layout, re.M)
    end = re.search(r"^\s+0x([0-9a-f]+)\s+veko_code_end = \.", layout, re.M)
    return int(start.group(1), 16) + int(start.group(2), 16), int(end.group(1), 16)


def symbol(program, name):
    """The offset of the global symbol `name` in the program, from its map."""
    with open(os.path.join(BUILD, program + ".map")) as f:
        found = re.search(r"^\s+0x([0-9a-f]+)\s+%s$" % name, f.read(), re.M)
    return int(found.group(1), 16)


def patched(program, name, offset, replacement, original, copy):
    """Writes `program` as `copy` beside it with the bytes `original` at
    `offset` from the symbol `name` replaced. Returns the copy's name."""
    data = bytearray(read(os.path.join(BUILD, program + ".com")))
    at = symbol(program, name) - 0x100 + offset
    assert data[at:at + len(original)] == original, (name, data[at:at + 4])
    data[at:at + len(replacement)] = replacement
    with open(os.path.join(BUILD, copy + ".com"), "wb") as f:
        f.write(data)
    return copy


class ToolsTest(unittest.TestCase):
    """The DOS programs that the benchmark and the comparison of builds run
    beside VEKO.COM: TIMERUN.COM, FLOOR.COM and FREEZE.COM."""

    # The moment FREEZE.COM answers with: 22 December 2026, 00:00 UTC.
    FROZEN_DAY = 20809 * 86400

    def test_timerun_tells_the_time_and_status_of_a_run(self):
        with tempfile.TemporaryDirectory(prefix="veko-dos-") as scratch:
            for folder in ("V", "F"):
                os.mkdir(os.path.join(scratch, folder))
                write(os.path.join(scratch, folder, NAME), read(SAMPLE))
            session = Session(scratch, [
                "cd \\v",
                "d:\\timerun e:\\veko.txt d:\\veko.com > e:\\times.txt",
                "cd \\f",
                "d:\\timerun e:\\floor.txt d:\\floor.com >> e:\\times.txt",
                "d:\\timerun e:\\none.txt d:\\none.com >> e:\\times.txt"])
            lines = session.output("TIMES.TXT").split(b"\r\n")
            self.assertEqual(len(lines), 4, lines)
            for line in lines[:2]:
                self.assertRegex(line, rb"^[1-9][0-9]* 0$")
            self.assertEqual(lines[2:], [b"failed", b""])
            rewritten = read(os.path.join(scratch, "V", NAME))
            self.assertEqual(
                (session.output("VEKO.TXT"), rewritten),
                model.matching_run("veko", read(SAMPLE), session.seeds,
                                   banner("veko"), session.output("VEKO.TXT"),
                                   rewritten, unix=False))
            # The floor writes the same lines in another order, and says so.
            self.assertEqual(session.output("FLOOR.TXT"),
                             b"TAGLINES.MR  has been scrambled!\r\n")
            self.assertEqual(os.listdir(os.path.join(scratch, "F")), [NAME])
            floor = read(os.path.join(scratch, "F", NAME))
            self.assertEqual(sorted(floor.split(b"\r\n")),
                             sorted(read(SAMPLE).split(b"\r\n")))

    def test_freeze_gives_each_run_its_moment(self):
        # Run a second time, FREEZE.COM moves the moment it answers with.
        moments = [100, 100, 86399, 45296]
        with tempfile.TemporaryDirectory(prefix="veko-dos-") as scratch:
            commands = []
            for i, moment in enumerate(moments):
                os.mkdir(os.path.join(scratch, "R%d" % i))
                write(os.path.join(scratch, "R%d" % i, NAME), read(SAMPLE))
                commands += ["d:\\freeze %d" % moment, "cd \\r%d" % i,
                             "d:\\veko.com > e:\\out%d.txt" % i]
            session = Session(scratch, commands)
            for i, moment in enumerate(moments):
                with self.subTest(moment=moment):
                    out, written = model.run(
                        "veko", read(SAMPLE),
                        (self.FROZEN_DAY + moment) & 0xFFFF, banner("veko"),
                        unix=False)
                    self.assertEqual(session.output("OUT%d.TXT" % i),
                                     model.crlf(out))
                    self.assertEqual(read(os.path.join(scratch, "R%d" % i,
                                                       NAME)), written)


class BuildTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="veko-dos-")
        self.addCleanup(shutil.rmtree, self.directory)

    def instructions(self, program):
        """The instructions of `program`'s code, as objdump shows them."""
        begin, end = code_range(program)
        listing = subprocess.run(
            ["objdump", "-D", "-b", "binary", "-m", "i8086",
             "--adjust-vma=0x100", "--start-address=%#x" % begin,
             "--stop-address=%#x" % end,
             os.path.join(BUILD, program + ".com")],
            capture_output=True, text=True, check=True).stdout
        return [line.split("\t")[-1].strip()
                for line in listing.splitlines() if line.count("\t") >= 2]

    def test_string_instructions_take_32_bit_addresses(self):
        # The copies set ESI, EDI and ECX whole: without the addr32 prefix
        # a string instruction would take SI, DI and CX alone.
        for program in ("veko", "veko286"):
            short = [i for i in self.instructions(program)
                     if re.match(r"(rep[a-z]* )?(movs|stos|scas|cmps|lods)", i)
                     and "%e" not in i]
            self.assertEqual(short, [], program)

    def test_ebp_only_ever_points_into_the_stack(self):
        # An access based on EBP goes through SS, the data segment, whose
        # first 64 KiB alone it reaches: EBP may only be the frame pointer,
        # set from ESP and restored by pop or leave.
        for program in ("veko", "veko286"):
            writes = [i for i in self.instructions(program)
                      if re.search(r"(,|^(pop|xchg)[a-z]*\s+)%e?bp$", i)
                      and not re.match(r"(test|cmp|bt)[a-z]*\s", i)
                      and i not in ("mov    %esp,%ebp", "pop    %ebp")]
            self.assertEqual(writes, [], program)

    def test_the_start_up_code_runs_on_an_8086_up_to_the_processor_check(self):
        # What an 8086 cannot run: the prefixes of 32-bit operands and
        # addresses and of FS and GS, the two-byte opcodes, and the
        # instructions the 186 brought (pusha, bound, push and imul with an
        # immediate, ins and outs, shifts by an immediate, enter, leave).
        later = {0x66, 0x67, 0x64, 0x65, 0x0F, 0x60, 0x61, 0x62, 0x63, 0x68,
                 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0xC0, 0xC1, 0xC8,
                 0xC9}
        prefixes = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
        for program in ("veko", "veko286"):
            checked = symbol(program, "veko_386_found")
            listing = subprocess.run(
                ["objdump", "-D", "-b", "binary", "-m", "i8086",
                 "--adjust-vma=0x100", "--start-address=0x100",
                 "--stop-address=%#x" % checked,
                 os.path.join(BUILD, program + ".com")],
                capture_output=True, text=True, check=True).stdout
            instructions = [line.split("\t") for line in listing.splitlines()
                            if line.count("\t") >= 2]
            self.assertGreater(len(instructions), 20, program)
            for _, code, text in instructions:
                opcodes = [int(b, 16) for b in code.split()]
                while opcodes[0] in prefixes:
                    opcodes.pop(0)
                self.assertNotIn(opcodes[0], later, (program, text))
                self.assertNotIn("(bad)", text, program)
                self.assertNotIn("%e", text, program)

    def test_a_processor_before_the_386_is_told_and_the_file_left_alone(self):
        # DOSBox emulates a 386 or later: the check finds one there, and
        # with its answer faked (the flags tested against nothing, as a
        # 286 leaves them) it refuses.
        write(os.path.join(self.directory, NAME), read(SAMPLE))
        faked = patched("veko", "veko_processor_answer", 1, b"\x00\x00",
                        b"\x00\x70", "oldcpu")
        for name, arguments, status, shown in [
                ("veko", " -V", 0, b"veko 1.05\r\n"),
                (faked, "", 1, b"VEKO needs an 80386 or later.\r\n")]:
            with self.subTest(program=name):
                run = Run(name, self.directory, arguments=arguments)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stdout[:len(shown)], shown)
                if status:
                    self.assertEqual(run.stdout, shown)
                self.assertEqual(run.cursor, BLOCK_CURSOR)
                self.assertEqual(os.listdir(self.directory), [NAME])
                self.assertEqual(read(os.path.join(self.directory, NAME)),
                                 read(SAMPLE))

    def test_the_zip_is_a_freedos_package(self):
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run([CPACK, "--config",
                            os.path.join(BUILD, "CPackConfig.cmake"),
                            "-B", scratch], check=True,
                           stdout=subprocess.DEVNULL)
            self.assertIn("VEKO.ZIP", os.listdir(scratch))
            with zipfile.ZipFile(os.path.join(scratch, "VEKO.ZIP")) as z:
                files = {n: z.read(n) for n in z.namelist()
                         if not n.endswith("/")}
                # Unzipped as it is, the program runs on the sample.
                unzipped = os.path.join(scratch, "unzipped")
                z.extractall(unzipped)
            run = Session(unzipped, ["cd \\DOC\\VEKO",
                                     "\\BIN\\VEKO.COM > e:\\out.txt"])
            self.assertIn(model.crlf(SCRAMBLED), run.output("OUT.TXT"))
        self.assertEqual(sorted(files), [
            "APPINFO/VEKO.LSM", "BIN/VEKO.COM", "BIN/VEKO286.COM",
            "DOC/VEKO/LICENSE.TXT", "DOC/VEKO/README.TXT",
            "DOC/VEKO/TAGLINES.MR"])
        for name in files:
            for part in name.split("/"):
                self.assertRegex(part, r"^[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?$")
        self.assertEqual(files["BIN/VEKO.COM"],
                         read(os.path.join(BUILD, "veko.com")))
        self.assertEqual(files["BIN/VEKO286.COM"],
                         read(os.path.join(BUILD, "veko286.com")))
        self.assertEqual(files["DOC/VEKO/TAGLINES.MR"], read(SAMPLE))
        # The texts: code page 437 with CR LF line ends, every glyph of the
        # documents kept, the README at most 80 columns wide.
        sources = {"DOC/VEKO/README.TXT": os.path.join(SOURCE, "docs", "dos.md"),
                   "DOC/VEKO/LICENSE.TXT": os.path.join(SOURCE, "LICENSE")}
        for name, source in sources.items():
            with open(source, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(files[name].decode("cp437"),
                             text.replace("\n", "\r\n"), name)
        for line in files["DOC/VEKO/README.TXT"].split(b"\r\n"):
            self.assertLessEqual(len(line), 80, line)
        self.assertIn(tag("veko"), files["DOC/VEKO/README.TXT"])
        # The description FreeDOS's package tools read.
        lsm = files["APPINFO/VEKO.LSM"]
        self.assertNotIn(b"\n", lsm.replace(b"\r\n", b""))
        lines = lsm.decode("ascii").split("\r\n")
        self.assertEqual((lines[0], lines[-2:]), ("Begin3", ["End", ""]))
        fields = {}
        for line in lines[1:-2]:
            if not line.startswith(" "):
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        self.assertEqual(fields["Title"], "VEKO")
        self.assertEqual(fields["Version"], "1.05")
        self.assertEqual(fields["Copying-policy"], "MIT")
        self.assertRegex(fields["Entered-date"], r"^\d{4}-\d{2}-\d{2}$")
        for key in ("Description", "Author", "Maintained-by", "Keywords",
                    "Platforms"):
            self.assertTrue(fields[key], key)
        # There is no site or address to give, so none is made up.
        self.assertNotIn("Primary-site", fields)
        self.assertNotRegex(lsm.decode("ascii"), r"@|https?:|example")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
