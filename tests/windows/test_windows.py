"""The Windows programs, run under wine on real files in scratch
directories: the exact bytes of standard output and of the rewritten file.

usage: test_windows.py WINE64 WINDOWS_BUILD_DIR SOURCE_DIR
"""

import os
import pty
import random
import re
import select
import shutil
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
from veko_programs import (CHANGED, IN_USE, IN_USE_BY_PROGRAM,  # noqa: E402
                           MIXED, MIXED_WITH_EOF, RANDOMIZING, SCRAMBLED,
                           SEARCHING, UTF8,
                           UTF8_CRLF, WAITING, before_writing, cannot_read,
                           cannot_rewrite, fixture, misplaced, read, snapshot,
                           tag, unknown_option, write)

WINE64, BUILD, SOURCE = map(os.path.abspath, sys.argv[1:4])
SAMPLE = os.path.join(SOURCE, "sample", "taglines.mr")
# What a program alone in its console ends with.
PRESS_ANY_KEY = b"Press any key to close this window."
PREFIX = None  # the scratch wine prefix of this run


def wine_environment(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env.pop("DISPLAY", None)
    env.update(WINEPREFIX=PREFIX, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", **extra)
    return env


def program(name):
    return os.path.join(BUILD, name + ".exe")


def cache_entry(name):
    """The value of `name` in the CMake cache of the Windows build."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


def banner(program_name):
    return veko_programs.banner(SOURCE, program_name, "Windows")


class Run:
    """One run of a program in `directory` with `arguments`, and the seconds
    of the clock while it ran."""

    def __init__(self, name, directory, arguments=()):
        first = int(time.time())
        done = subprocess.run([WINE64, program(name), *arguments],
                              cwd=directory,
                              env=wine_environment(), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)
        last = int(time.time())
        self.status = done.returncode
        self.stdout = done.stdout
        self.seeds = sorted({t & 0xFFFF for t in range(first, last + 1)})


class ScrambleTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="veko-win-")
        self.addCleanup(shutil.rmtree, self.directory)

    def path(self, name="taglines.mr"):
        return os.path.join(self.directory, name)

    def assert_scrambled(self, name, original, run, file_name="taglines.mr"):
        """The run's output and the rewritten file are those of a run
        seeded from the clock while it ran."""
        self.assertEqual(run.status, 0, run.stdout)
        rewritten = read(self.path(file_name))
        out, written = model.matching_run(
            name, original, run.seeds, banner(name), run.stdout, rewritten,
            unix=False)
        self.assertEqual(run.stdout, out)
        self.assertEqual(rewritten, written)

    def test_scrambles_the_file_and_shows_a_tagline(self):
        cases = [
            ("veko", read(SAMPLE)),
            ("veko286", read(SAMPLE)),
            ("veko", MIXED),
            ("veko286", MIXED_WITH_EOF),
            ("veko", b""),
            ("veko", UTF8),
            ("veko286", UTF8_CRLF),
            # LF line ends are kept, and ASCII with them stays code page
            # 437 here, as do its branded record and the report.
            ("veko", fixture(SOURCE, "code-page-437-lf/taglines.mr")),
            ("veko286", fixture(SOURCE, "ascii-lf/taglines.mr")),
            # A byte-order mark makes the file UTF-8 whatever follows.
            ("veko", fixture(SOURCE, "utf8-bom-invalid-byte/taglines.mr")),
        ]
        for name, original in cases:
            with self.subTest(program=name, original=original[:30]):
                write(self.path(), original)
                run = Run(name, self.directory)
                self.assert_scrambled(name, original, run)
                self.assertEqual(os.listdir(self.directory), ["taglines.mr"])

    def test_help_and_version_leave_the_file_alone(self):
        help_text = model.crlf(fixture(SOURCE, "help-veko-windows.txt"))
        version = model.crlf(fixture(SOURCE, "version-veko286.txt"))
        write(self.path(), read(SAMPLE))
        for name, arguments, status, out, err in [
                ("veko", ["--help"], 0, help_text, b""),
                ("veko", ["/?"], 0, help_text, b""),
                ("veko286", ["--version"], 0, version, b""),
                ("veko286", ["-V"], 0, version, b""),
                ("veko", ["x", "/?"], 1, b"",
                 model.crlf(misplaced(b"veko", b"/?"))),
                # Any other option refuses the run, "/" ones too.
                ("veko", ["--HELP"], 1, b"",
                 model.crlf(unknown_option(b"veko", b"--HELP"))),
                ("veko286", ["x", "/h", "-V"], 1, b"",
                 model.crlf(unknown_option(b"veko286", b"/h")))]:
            with self.subTest(program=name, arguments=arguments):
                done = subprocess.run(
                    [WINE64, program(name)] + arguments, cwd=self.directory,
                    env=wine_environment(), stdin=subprocess.DEVNULL,
                    capture_output=True, timeout=120)
                self.assertEqual(done.returncode, status)
                self.assertEqual(done.stdout, out)
                self.assertEqual(done.stderr, err)
                self.assertEqual(read(self.path()), read(SAMPLE))
                self.assertEqual(os.listdir(self.directory), ["taglines.mr"])

    def test_words_that_are_no_option_are_ignored(self):
        # "--" ends the options, so that what follows is a word too.
        write(self.path(), read(SAMPLE))
        run = Run("veko", self.directory, ["tag", "lines", "--", "/h"])
        self.assert_scrambled("veko", read(SAMPLE), run)

    def test_the_letter_case_of_the_name_does_not_matter_and_is_kept(self):
        write(self.path("TagLines.MR"), read(SAMPLE))
        run = Run("veko", self.directory)
        self.assert_scrambled("veko", read(SAMPLE), run, "TagLines.MR")
        self.assertEqual(os.listdir(self.directory), ["TagLines.MR"])

    def test_refusals_leave_the_file_as_it_was(self):
        def not_scrambled(why):
            return before_writing(12) + cannot_rewrite(why)
        too_many = b"tagline\r\n" * 2001
        # As Notepad saves "Unicode" text.
        utf16 = "\ufeffA tagline\r\n".encode("utf-16-le")
        cases = [
            ("no file", lambda: None, model.run("veko", None, 0, b"", unix=False)[0]),
            # Found, and refused as a read is, as on other systems.
            ("a directory", lambda: os.mkdir(self.path()),
             SEARCHING + cannot_read(b"Access denied.")),
            ("2001 taglines", lambda: write(self.path(), too_many),
             model.run("veko", too_many, 0, b"", unix=False)[0]),
            ("UTF-16", lambda: write(self.path(), utf16),
             model.run("veko", utf16, 0, b"", unix=False)[0]),
            ("two hard links",
             lambda: (write(self.path(), read(SAMPLE)),
                      os.link(self.path(), self.path("other.mr"))),
             not_scrambled(b"The file has more than one hard link")),
            ("read-only",
             lambda: (write(self.path(), read(SAMPLE)),
                      os.chmod(self.path(), 0o444)),
             not_scrambled(b"The file is read-only")),
        ]
        for what, prepare, report in cases:
            with self.subTest(what):
                shutil.rmtree(self.directory)
                os.mkdir(self.directory)
                prepare()
                before = snapshot(self.directory)
                run = Run("veko", self.directory)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, model.crlf(banner("veko") + report))
                self.assertEqual(snapshot(self.directory), before)

    def test_the_systems_reason_is_in_the_encoding_of_the_report(self):
        # Wine gives the system's messages in the user's language. A run on
        # a code page 437 file tells the reason in code page 437, one on a
        # UTF-8 file in UTF-8, as the rest of its report.
        french = wine_environment(LANG="fr_FR.UTF-8", LC_ALL="fr_FR.UTF-8")
        denied = "Acc\u00e8s refus\u00e9."
        server = os.path.join(os.path.dirname(WINE64), "wineserver64")

        def run(*before):
            done = subprocess.run([*before, WINE64, program("veko")],
                                  cwd=self.directory, env=french,
                                  stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
            self.assertEqual(done.returncode, 1, done.stdout)
            return done.stdout

        # Found, but a directory: refused before the encoding is known.
        os.mkdir(self.path())
        self.assertEqual(run(), model.crlf(
            banner("veko") + SEARCHING + cannot_read(denied.encode("cp437"))))
        os.rmdir(self.path())

        # A UTF-8 file in a folder where no new file can be made. Root,
        # whom no permission stops, runs without the capabilities that let
        # it pass them, in a wine server of its own that lacks them too,
        # the next test getting one that has them.
        utf8 = b"Caf\xc3\xa9 au lait\r\nSecond\r\n"
        write(self.path(), utf8)
        os.chmod(self.directory, 0o555)
        self.addCleanup(os.chmod, self.directory, 0o755)
        without_capabilities = []
        if os.geteuid() == 0:
            without_capabilities = [
                "setpriv",
                "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"]
            for stop in ("-k", "-w"):
                subprocess.run([server, stop], env=french)
            self.addCleanup(subprocess.run, [server, "-k"], env=french)
        self.assertEqual(run(*without_capabilities), model.crlf(
            model.utf8_form(banner("veko")) + before_writing(2) +
            cannot_rewrite(denied.encode("utf-8"))))
        self.assertEqual(read(self.path()), utf8)

    def hold(self, *how, helper="hold_file", content=None,
             name="taglines.mr"):
        """Has `helper` hold the file `name`, `how` it is told, until the
        test ends, giving it `content` if there is one, and returns it once
        it holds the file."""
        holder = subprocess.Popen(
            [WINE64, program(helper), name, *how],
            cwd=self.directory, env=wine_environment(), stdin=subprocess.PIPE,
            stdout=subprocess.PIPE)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        if content is not None:
            holder.stdin.write(content)
            holder.stdin.close()
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def test_a_file_held_open_by_another_program_stays_as_it_was(self):
        # A mail reader that has the file open without sharing it keeps
        # the run from reading it; one that shares reading and writing but
        # not deletion keeps the new file from taking its place. Either
        # holds on for every try.
        cases = [
            (("alone",), b""),
            ((), before_writing(12)),
        ]
        for how, before in cases:
            with self.subTest(how=how):
                write(self.path(), read(SAMPLE))
                holder = self.hold(*how)
                run = Run("veko", self.directory)
                holder.stdin.close()
                self.assertEqual(holder.wait(), 0)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, model.crlf(
                    banner("veko") + before + IN_USE_BY_PROGRAM))
                self.assertEqual(read(self.path()), read(SAMPLE))
                self.assertEqual(os.listdir(self.directory), ["taglines.mr"])

    def test_a_new_file_put_in_the_runs_place_is_neither_moved_nor_removed(self):
        # While a mail reader keeps the run's move waiting, someone who may
        # change the folder moves the run's new file away and puts a file
        # of their own under its name. The run's next try must see that
        # the name no longer leads to what it wrote.
        write(self.path(), read(SAMPLE))
        self.hold()
        run = subprocess.Popen([WINE64, program("veko")], cwd=self.directory,
                               env=wine_environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE)
        self.addCleanup(run.stdout.close)
        deadline = time.monotonic() + 60
        made = []
        while not made and time.monotonic() < deadline:
            made = [n for n in os.listdir(self.directory) if n != "taglines.mr"]
            time.sleep(0.01)
        self.assertEqual(len(made), 1)
        temporary = self.path(made[0])
        os.rename(temporary, self.path("moved away"))
        write(temporary, b"planted\r\n")
        self.assertEqual(run.wait(timeout=120), 1)
        self.assertEqual(run.stdout.read(), model.crlf(
            banner("veko") + before_writing(12) + CHANGED))
        self.assertEqual(read(self.path()), read(SAMPLE))
        self.assertEqual(read(temporary), b"planted\r\n")

    def test_a_new_file_swapped_as_it_is_moved_is_never_said_scrambled(self):
        # As above, but at a moment near the run's move, once its new file
        # is written, and from outside Windows, whose sharing does not stop
        # it. Either the run says the file changed, with the original's
        # taglines under the name or set aside beside it, or its own new
        # file has the name.
        original = b"".join(b"tagline %02d\r\n" % i for i in range(40))
        written = len(original) + 57 - len(b"tagline 00")
        planted = b"planted\r\n"
        rng = random.Random(25)
        said_over = 0
        for _ in range(30):
            shutil.rmtree(self.directory)
            os.mkdir(self.directory)
            write(self.path(), original)
            run = subprocess.Popen([WINE64, program("veko")],
                                   cwd=self.directory, env=wine_environment(),
                                   stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE)
            while run.poll() is None:
                made = [n for n in os.listdir(self.directory)
                        if n.startswith(".taglines.mr.")]
                try:
                    if made and os.path.getsize(self.path(made[0])) == written:
                        time.sleep(rng.uniform(0, 0.002))
                        os.rename(self.path(made[0]), self.path("moved away"))
                        write(self.path(made[0]), planted)
                        break
                except FileNotFoundError:
                    break
            out = run.communicate(timeout=120)[0]
            now = read(self.path())
            if run.returncode == 0:
                self.assertIn(model.crlf(SCRAMBLED), out)
                said_over += now == planted
            else:
                self.assertEqual(run.returncode, 1)
                self.assertTrue(out.endswith(model.crlf(CHANGED)), out[-200:])
                kept = [read(self.path(n)) for n in os.listdir(self.directory)
                        if n == "taglines.mr" or n.startswith(
                            ".taglines.mr.veko-old-")]
                self.assertIn(original, kept)
        self.assertEqual(said_over, 0)

    def test_a_later_run_removes_only_the_new_files_runs_ended_by_force_left(
            self):
        # A run ended by force leaves its new file. A later run removes a
        # file of that name, for this tagline file, a regular file of one
        # link that no other program has open, and nothing else.
        leftover = ".taglines.mr.veko-Ab12cD"
        cases = [
            # what, the name, what is made under it, whether it stays
            ("a leftover", leftover, "file", False),
            ("another form", ".taglines.mr.6c45ab09", "file", True),
            ("another file's", ".other.mr.veko-Ab12cD", "file", True),
            ("five letters", ".taglines.mr.veko-Ab12c", "file", True),
            ("a set-aside file", ".taglines.mr.veko-old-Ab12cD", "file", True),
            ("a folder", leftover, "folder", True),
            ("two links", leftover, "link", True),
            ("held open", leftover, "held", True),
        ]
        for what, name, made, stays in cases:
            with self.subTest(what):
                shutil.rmtree(self.directory)
                os.mkdir(self.directory)
                write(self.path(), read(SAMPLE))
                if made == "folder":
                    os.mkdir(self.path(name))
                else:
                    write(self.path(name), b"left\r\n")
                if made == "link":
                    os.link(self.path(name), self.path("linked"))
                if made == "held":
                    self.hold(name=name)
                before = snapshot(self.directory)
                run = Run("veko", self.directory)
                self.assert_scrambled("veko", read(SAMPLE), run)
                del before[self.path()]
                if not stays:
                    del before[self.path(name)]
                after = snapshot(self.directory)
                del after[self.path()]
                self.assertEqual(after, before)

    def test_a_save_by_another_program_during_the_run_is_kept(self):
        # Another program has the file open, so that the run's move of its
        # new file over it waits; once the run lets go of the file, that
        # program opens it for writing, saves its own content, keeps it
        # open a while and lets go. The run leaves that content. A save
        # begun and ended wholly between the run's last look and its move
        # cannot be seen, so every save here stays open long enough for the
        # move to fail while it lasts.
        original = read(SAMPLE)
        cases = [
            ("shorter, let go soon", b"saved elsewhere\r\n", 100),
            ("as long, held a while", original.upper(), 300),
            ("as long, held long", original.upper(), 1500),
        ]
        for what, saved, milliseconds in cases:
            with self.subTest(what):
                write(self.path(), original)
                saver = self.hold(str(milliseconds), helper="save_file",
                                  content=saved)
                run = Run("veko", self.directory)
                self.assertEqual(saver.stdout.read(), b"saved\n")
                self.assertEqual(saver.wait(), 0)
                self.assertEqual(run.stdout, model.crlf(
                    banner("veko") + before_writing(12) + CHANGED))
                self.assertEqual(run.status, 1)
                self.assertEqual(read(self.path()), saved)
                self.assertEqual(os.listdir(self.directory), ["taglines.mr"])

    def test_saves_while_runs_are_at_work_are_never_lost(self):
        # Another program keeps six runs' moves waiting, lets go and saves
        # within 12 ms, in place or as an editor does, by moving a new file
        # over the old; it tries again while the file is refused it. Its
        # save must be what the last run read, or what is left: a lost
        # save leaves a taglines.mr of the original's taglines. A run that
        # meets the save says so; one that meets a file put under the name
        # between its two moves leaves the original set aside.
        original = b"".join(b"original %02d\r\n" % i for i in range(40))
        saved = original.replace(b"original", b"saved   ")
        set_aside = re.compile(r"\.taglines\.mr\.veko-old-[A-Za-z0-9]{6}$")
        said = {0: model.crlf(SCRAMBLED), 1: model.crlf(RANDOMIZING + CHANGED)}
        rng = random.Random(25)
        for how in ("in-place", "moved"):
            with self.subTest(how=how):
                lost = 0
                for _ in range(12):
                    shutil.rmtree(self.directory)
                    os.mkdir(self.directory)
                    write(self.path(), original)
                    saver = self.hold(str(rng.randint(0, 12)), how,
                                      helper="save_file", content=saved)
                    runs = [subprocess.Popen(
                        [WINE64, program("veko")], cwd=self.directory,
                        env=wine_environment(), stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE) for _ in range(6)]
                    ends = [(p.communicate(timeout=120)[0], p.returncode)
                            for p in runs]
                    self.assertEqual(saver.stdout.read(), b"saved\n")
                    self.assertEqual(saver.wait(), 0)
                    for out, status in ends:
                        self.assertIn(said.get(status, b"status %d" % status), out,
                                      out[-200:])
                    lines = read(self.path()).split(b"\r\n")[:-1]
                    lost += len(lines) != 40 or any(b"saved" not in line
                                                    for line in lines)
                    extra = sorted(os.listdir(self.directory))
                    extra.remove("taglines.mr")
                    self.assertLessEqual(len(extra),
                                         [s for _, s in ends].count(1))
                    self.assertTrue(all(set_aside.match(n) for n in extra),
                                    extra)
                self.assertEqual(lost, 0)

    def test_a_run_waits_its_turn_and_gives_up_in_the_end(self):
        write(self.path(), read(SAMPLE))
        self.hold("lock")
        started = time.monotonic()
        run = Run("veko", self.directory)
        self.assertGreater(time.monotonic() - started, 4)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, model.crlf(
            banner("veko") + SEARCHING + WAITING + IN_USE))
        self.assertEqual(read(self.path()), read(SAMPLE))
        self.assertEqual(os.listdir(self.directory), ["taglines.mr"])

    def test_runs_at_the_same_time_each_leave_their_brand(self):
        original = b"".join(b"tagline %d\r\n" % i for i in range(40))
        write(self.path(), original)
        runs = [subprocess.Popen([WINE64, program("veko")], cwd=self.directory,
                                 env=wine_environment(),
                                 stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE) for _ in range(4)]
        outputs = [p.communicate(timeout=120)[0] for p in runs]
        said = sum(model.crlf(SCRAMBLED) in out for out in outputs)
        self.assertEqual(said, len(runs), [out[-120:] for out in outputs])
        lines = read(self.path()).split(b"\r\n")
        self.assertEqual(sum(line.endswith(tag("veko"))
                             for line in lines), said)
        self.assertEqual(os.listdir(self.directory), ["taglines.mr"])


class TurnNameTest(unittest.TestCase):
    def test_the_turns_name_is_the_one_earlier_builds_gave_it(self):
        # Runs of the builds that made the capitals of the file's path with
        # CharUpperBuffW take turns with runs of this one only where both
        # give the turn the same name, whatever the user's locale.
        for locale, name in [("C.UTF-8", b"en-US"), ("tr_TR.UTF-8", b"tr-TR"),
                             ("el_GR.UTF-8", b"el-GR"),
                             ("de_DE.UTF-8", b"de-DE")]:
            with self.subTest(locale=locale):
                done = subprocess.run(
                    [WINE64, program("compare_capitals")],
                    env=wine_environment(LANG=locale, LC_ALL=locale),
                    stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=120)
                self.assertEqual(done.returncode, 0, done.stdout[-3000:])
                self.assertIn(b"in the locale " + name + b",", done.stdout)
                self.assertIn(b" 0 differ", done.stdout)


class BuildTest(unittest.TestCase):
    def test_the_programs_load_only_kernel32_and_the_c_library(self):
        # Under wine, loading user32.dll, which a single call of the user
        # interface's brings, costs a run four times the rest of its work.
        objdump = cache_entry("CMAKE_OBJDUMP")
        for name in ("veko", "veko286"):
            with self.subTest(program=name):
                listed = subprocess.run([objdump, "-p", program(name)],
                                        capture_output=True, text=True,
                                        check=True).stdout
                self.assertEqual(re.findall(r"DLL Name: (\S+)", listed),
                                 ["KERNEL32.dll", "msvcrt.dll"])


class PackageTest(unittest.TestCase):
    def test_the_zip_carries_the_programs_the_readme_and_the_licence(self):
        scratch = tempfile.mkdtemp(prefix="veko-zip-")
        self.addCleanup(shutil.rmtree, scratch)
        subprocess.run([shutil.which("cpack"), "--config",
                        os.path.join(BUILD, "CPackConfig.cmake"), "-B", scratch],
                       check=True, capture_output=True, timeout=300)
        (name,) = [n for n in os.listdir(scratch) if n.endswith(".zip")]
        with zipfile.ZipFile(os.path.join(scratch, name)) as z:
            top = z.namelist()[0].split("/", 1)[0]
            files = {n.split("/", 1)[1]: z.read(n) for n in z.namelist()
                     if not n.endswith("/")}
        self.assertEqual(sorted(files), ["LICENSE.TXT", "README.TXT",
                                         "sample/taglines.mr", "veko.exe",
                                         "veko286.exe"])
        self.assertEqual(top, "veko-1.05-windows-x86_64")
        self.assertEqual(files["sample/taglines.mr"], read(SAMPLE))
        # Texts Notepad reads: CR LF line ends, the README in UTF-8 with a
        # byte order mark, the licence in plain ASCII.
        readme = os.path.join(SOURCE, "docs", "windows.md")
        licence = os.path.join(SOURCE, "LICENSE")
        self.assertEqual(files["README.TXT"],
                         b"\xef\xbb\xbf" + model.crlf(read(readme)))
        self.assertEqual(files["LICENSE.TXT"], model.crlf(read(licence)))


def run_on_terminal(command, directory, typing=(), redirect=""):
    """Runs `command` under wine on a new terminal, its standard files
    redirected as the shell's `redirect` says, and returns what it showed
    there and its exit code. `typing` holds pairs of a condition, which is
    given what was shown so far, and the keys typed once it holds, each
    pair in its turn."""
    until_closed, close_to_end = os.pipe()
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.set_inheritable(until_closed, True)
        leader = veko_programs.terminal_leader(
            ["sh", "-c", 'exec "$@" ' + redirect, "sh", WINE64, *command],
            until_closed)
        os.execve(leader[0], leader,
                  wine_environment(LC_ALL="C.UTF-8", TERM="xterm"))
    os.close(until_closed)
    typing = list(typing)
    shown = b""
    deadline = time.time() + 120
    # Reading ends with EIO once the command, the console it had and the
    # leader's standard files have all let go of the terminal.
    ended = False
    while not ended and time.time() < deadline:
        if typing and typing[0][0](shown):
            os.write(terminal, typing.pop(0)[1])
        ready, _, _ = select.select([terminal], [], [], 0.002)
        if ready:
            try:
                data = os.read(terminal, 65536)
            except OSError:
                data = b""
            ended = not data
            shown += data
    os.close(close_to_end)
    if not ended:
        os.close(terminal)  # hangs up what still runs
    _, status = os.waitpid(pid, 0)
    if ended:
        os.close(terminal)
    return shown, os.waitstatus_to_exitcode(status)


def when_made(directory, pattern):
    """The condition that an entry of `directory` matches `pattern`."""
    return lambda shown: any(pattern.match(e) for e in os.listdir(directory))


def when_shown(text):
    """The condition that `text` was shown."""
    return lambda shown: text in shown


def utf8(cp437):
    return cp437.decode("cp437").encode("utf-8")


class ConsoleTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="veko-win-")
        self.addCleanup(shutil.rmtree, self.directory)

    def test_a_console_not_on_code_page_437_shows_the_glyphs(self):
        write(os.path.join(self.directory, "taglines.mr"), read(SAMPLE))
        shutil.copy(program("veko"), self.directory)
        shown, status = run_on_terminal(
            ["cmd", "/c", "chcp 65001 >nul & veko.exe"], self.directory)
        self.assertEqual(status, 0)
        rows = banner("veko").split(b"\n")
        # The screen is cleared and the cursor put home before the banner.
        home = shown.find(b"\x1b[H")
        self.assertGreaterEqual(home, 0)
        at = home
        for row in rows[:6]:
            at = shown.find(utf8(row.strip()), at)
            self.assertGreater(at, home, row)
        self.assertIn(utf8(b"\r\n" + tag("veko") + b" "), shown)
        # The cursor is visible again at the end.
        self.assertTrue(shown.endswith(b"\x1b[?25h"), shown[-40:])

    def test_a_taglines_control_bytes_are_shown_as_glyphs(self):
        # Too long to be branded: a title, a bell, a cleared screen, an
        # escape, backspaces, a NUL and a DEL; and a UTF-8 tagline with
        # characters code page 437 has not and a C1 control. (Wine's console
        # shows a character beyond the basic plane as two U+FFFD, so there
        # is none.)
        cases = [
            (b"Title\x1b]2;owned\x07 bell\x07 clear\x1b[2J 3\xab\x1b worth"
             b"\x08\x08 nul\x00 del\x7f end",
             "Title←]2;owned• bell• clear←[2J 3½← worth◘◘ nul  del⌂ end"),
            ("Café “naïve” Кот 日本 \x1b]2;owned\x07 \u009b2J and the end"
             .encode(),
             "Café “naïve” Кот 日本 ←]2;owned• ?2J and the end"),
        ]
        shutil.copy(program("veko"), self.directory)
        for tagline, shown_as in cases:
            write(os.path.join(self.directory, "taglines.mr"),
                  tagline + b"\r\n" + tagline + b"\r\n")
            # Written as wide characters whatever the console's code page.
            for code_page in (65001, 437):
                with self.subTest(tagline=tagline[:10], code_page=code_page):
                    shown, status = run_on_terminal(
                        ["cmd", "/c", "chcp %d >nul & veko.exe" % code_page],
                        self.directory)
                    self.assertEqual(status, 0)
                    self.assertIn(utf8(tag("veko") + b" ") +
                                  shown_as.encode(), shown)
                    self.assertIn(utf8(b"\xb3 BrindlewhackVekomaticQuorbelox."
                                       b" \xc3\xc4\xbf"), shown)
                    self.assertNotIn(b"]2;owned\x07", shown)
                    self.assertNotIn(b"\x1b[2J 3", shown)

    def test_a_program_alone_in_its_console_waits_for_a_key(self):
        # Started from a terminal, wine gives the program a console of its
        # own, as Explorer does; started from a command prompt, it shares
        # the prompt's. (Wine cannot make a console window here, and a
        # terminal that hangs up closes no console, so neither a new
        # window nor closing it can be tried.)
        write(os.path.join(self.directory, "taglines.mr"), read(SAMPLE))
        shutil.copy(program("veko"), self.directory)
        key = [(when_shown(PRESS_ANY_KEY), b"x")]
        cases = [
            # What a run alone shows last before the prompt, or None for
            # one that ends without it.
            ("alone", ["veko.exe"], "", key, 0, utf8(tag("veko") + b" ")),
            ("help", ["veko.exe", "--help"], "", key, 0, b"every message."),
            ("refused", ["veko.exe", "-x"], "", key, 1,
             b"for more information."),
            ("input redirected", ["veko.exe"], "</dev/null", [], 0, None),
            ("output redirected", ["veko.exe"], ">out.txt", [], 0, None),
            ("from a command prompt", ["cmd", "/c", "veko.exe"], "", [], 0,
             None),
        ]
        for what, command, redirect, typing, status, last in cases:
            with self.subTest(what):
                shown, code = run_on_terminal(command, self.directory, typing,
                                              redirect)
                self.assertEqual(code, status)
                if last is None:
                    self.assertNotIn(PRESS_ANY_KEY, shown)
                else:
                    self.assertEqual(shown.count(PRESS_ANY_KEY), 1)
                    self.assertLess(shown.rindex(last),
                                    shown.index(PRESS_ANY_KEY))

    def test_ctrl_c_while_writing_leaves_the_file_whole(self):
        # Writing this file takes long enough to be interrupted.
        original = b"".join(b"%05d" % i + b"x" * 50000 + b"\r\n"
                            for i in range(2000))
        write(os.path.join(self.directory, "taglines.mr"), original)
        shown, status = run_on_terminal(
            [program("veko")], self.directory,
            [(when_made(self.directory, re.compile(r"\.taglines\.mr\.")),
              b"\x03")])
        self.assertEqual(status, 1)
        self.assertNotIn(b"has been scrambled", shown)
        self.assertNotIn(PRESS_ANY_KEY, shown)
        self.assertEqual(os.listdir(self.directory), ["taglines.mr"])
        self.assertEqual(read(os.path.join(self.directory, "taglines.mr")),
                         original)
        self.assertTrue(shown.endswith(b"\x1b[?25h"), shown[-40:])


def main():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="veko-wine-")
    try:
        # The first start of a prefix sets it up, which takes a while.
        subprocess.run([WINE64, "wineboot", "--init"], env=wine_environment(),
                       stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300, check=True)
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    finally:
        server = os.path.join(os.path.dirname(WINE64), "wineserver64")
        if os.path.exists(server):
            subprocess.run([server, "-k"], env=wine_environment())
            subprocess.run([server, "-w"], env=wine_environment())
        shutil.rmtree(PREFIX, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
