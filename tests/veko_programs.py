"""The built programs as the tests and the scripts see them: what they say,
the tagline files to run them on, fixed and random, running them at a
frozen clock or on a terminal, building them, and reading and writing
files.

A script outside tests/ imports it after putting this folder on its path,
with sys.dont_write_bytecode set so that nothing is written here."""

import glob
import os
import subprocess
import sys
import time
import types

PROGRAMS = ("veko", "veko286")
VERSION = "1.05"


# Leads a terminal's session for the command it runs, so that the session
# outlives the command: a leader's exit hangs the terminal up, which throws
# away what was written to it that the test has not yet read. Once the
# command has ended it closes its standard files, which the test sees as
# their end, waits for the end of the pipe it is given and ends as the
# command did. An interrupt typed on the terminal is the command's alone.
TERMINAL_LEADER = """
import os, signal, subprocess, sys
command = subprocess.Popen(sys.argv[2:])
signal.signal(signal.SIGINT, signal.SIG_IGN)
code = command.wait()
for fd in (0, 1, 2):
    os.close(fd)
os.read(int(sys.argv[1]), 1)
if code < 0:
    signal.signal(-code, signal.SIG_DFL)
    os.kill(os.getpid(), -code)
os._exit(code)
"""


def terminal_leader(command, until_closed):
    """The command line that runs `command` under a leader of the
    terminal's session that ends once the pipe `until_closed`, which the
    leader must inherit, is closed at its other end."""
    return [sys.executable, "-c", TERMINAL_LEADER, str(until_closed), *command]


def tag(program, version=VERSION):
    """The tag that `program` brands a record with, in code page 437."""
    return (b"\xfe VEKO" + (b"\xfd" if program == "veko286" else b"") +
            b" v" + version.encode() + b" \xfe")


# What a run says on standard output, in code page 437 with LF line ends.
SEARCHING = b"\n  Searching TAGLINES.MR ...\n"
WAITING = b"  Waiting for another run to finish with TAGLINES.MR ...\n"
LEECH = b"\n  GAWD!  Whutta tagline LEEEEEEEECH!\n"
RANDOMIZING = b"\n  Randomizing TAGLINES.MR...\n"
SCRAMBLED = b"\n  TAGLINES.MR  has been scrambled!\n"
NOT_SCRAMBLED = b"  TAGLINES.MR not scrambled!\n"
CANNOT_OPEN = (b"\n  Unable to open TAGLINES.MR !!!!\n"
               b"\n  Next time, make sure it's in the current directory.\n")
TOO_MANY = b"\nYou have more than 2000 taglines!\nI can't handle it!\n"
CHANGED = (b"\n  TAGLINES.MR changed while it was being scrambled!\n" +
           NOT_SCRAMBLED)
IN_USE = b"\n  TAGLINES.MR is in use by another run!\n" + NOT_SCRAMBLED
IN_USE_BY_PROGRAM = (b"\n  TAGLINES.MR is in use by another program!\n" +
                     NOT_SCRAMBLED)
OUT_OF_MEMORY = b"\n  Error allocating memory!\n" + NOT_SCRAMBLED


def wide_text(encoding):
    """The refusal of a file in `encoding`, "UTF-16" or "UTF-32"."""
    return (b"\n  TAGLINES.MR is " + encoding.encode() +
            b" text: save it as UTF-8 or ANSI.\n" + NOT_SCRAMBLED)


def found(count):
    return b"\n  I FOUND %d TAGLINES!!!!\n" % count


def before_writing(count):
    """What a run on a file of `count` taglines, 1000 at most, shows after
    the banner and before it writes the file back."""
    return SEARCHING + found(count) + RANDOMIZING


UNABLE_TO_READ = b"\n  Unable to read TAGLINES.MR: "
UNABLE_TO_REWRITE = b"\n  Unable to rewrite TAGLINES.MR: "
UNABLE_TO_WRITE = b"\n  Unable to write the new TAGLINES.MR: "


def cannot_read(why):
    return UNABLE_TO_READ + why + b"\n" + NOT_SCRAMBLED


def cannot_rewrite(why):
    return UNABLE_TO_REWRITE + why + b"\n" + NOT_SCRAMBLED


def cannot_write(why):
    return UNABLE_TO_WRITE + why + b"\n" + NOT_SCRAMBLED


def old_file_kept(name, why):
    """The line after SCRAMBLED of a run that could not delete the file
    `name` that holds the taglines as they were."""
    return b"  Unable to delete " + name + b", the old TAGLINES.MR: " + why + b"\n"


# What a run says on standard error.
def misplaced(program, word):
    """The refusal of a help or version word among other arguments."""
    return (program + b": " + word + b" must be the only argument; "
            b"the tagline file is left as it was\n")


def unknown_option(program, option):
    """The refusal of an option the program does not know."""
    return (program + b": unknown option '" + option + b"'\nTry '" + program +
            b" --help' for more information.\n")


def output_failed(program, why):
    return program + b": cannot write standard output: " + why + b"\n"


def code_page_437(utf8):
    """UTF-8 text as the DOS screen shows it: each character that code page
    437 has as its byte, every other, and each byte that is not UTF-8, as
    '?'."""
    def byte(ch):
        try:
            return ch.encode("cp437")
        except UnicodeEncodeError:
            return b"?"
    return b"".join(byte(ch) for ch in utf8.decode("utf-8", "surrogateescape"))


def screen_after(output, columns=80, rows=25):
    """The characters of a cleared screen once the DOS programs have shown
    `output` on it, row by row: each byte as its glyph, but for CR LF, which
    ends the line, TAB, which moves on to the next stop of eight columns
    (the last column at most), and NUL, a blank; a full row goes on in the
    next, and the screen scrolls up at its bottom."""
    lines = [bytearray()]
    for i, line in enumerate(output.split(b"\r\n")):
        if i > 0:
            lines.append(bytearray())
        for byte in line:
            if byte == 0x09:
                stop = min(len(lines[-1]) // 8 * 8 + 8, columns - 1)
                lines[-1] += b" " * (stop - len(lines[-1]))
                continue
            lines[-1].append(0x20 if byte == 0 else byte)
            if len(lines[-1]) == columns:
                lines.append(bytearray())
    shown = [bytes(line.ljust(columns)) for line in lines[-rows:]]
    return shown + [b" " * columns] * (rows - len(shown))


def fixture(source, name):
    """The bytes of tests/fixtures/`name` in the source tree `source`."""
    return read(os.path.join(source, "tests", "fixtures", name))


def banner(source, program, console="Linux"):
    """The banner of `program` built for `console` ("Linux", "Windows",
    "DOS"): the banner fixture is the Linux program's, and the credit line
    names the console the program is built for."""
    return fixture(source, "banner-" + program + ".txt").replace(
        b"the Linux console", b"the " + console.encode() + b" console")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def snapshot(directory):
    """Every entry of the directory with its content."""
    entries = {}
    for root, directories, files in os.walk(directory):
        for name in directories:
            entries[os.path.join(root, name)] = "directory"
        for name in files:
            entries[os.path.join(root, name)] = read(os.path.join(root, name))
    return entries


# Taglines that exercise the text form: LF and CR LF line ends, a CR inside
# a line, a line too long for one record, a first short line with the
# line-break marker (so the next short one is branded), a tagline shown on
# two lines when chosen, and a last line without LF.
MIXED = (b"Short\xe3marked\n"
         b"A tagline with CR LF\r\n"
         b"Carriage\rreturn inside\n"
         + b"L" * 70 + b"\n"
         b"Brand me\n"
         b"Roses are red\xe3Violets are blue\n"
         b"no line end at the end")
# The same with text after 0x1A, which is never read.
MIXED_WITH_EOF = MIXED.replace(b"Brand me\n", b"Brand me\n\x1aNever read\n")


# A UTF-8 tagline file with a byte-order mark and LF line ends: a first
# short tagline in Japanese, whose 0xE3 bytes are no line-break marker,
# characters that code page 437 has not, the marker pi and a long line.
UTF8 = ("\ufeffこんにちは、世界\n"
        "Café “naïve” Кот 日本 😀\n"
        "Roses are redπViolets are blue\n"
        + "Ü" * 60 + "\n"
        "no line end at the end").encode()
# The same without the byte-order mark, with CR LF line ends.
UTF8_CRLF = UTF8[3:].replace(b"\n", b"\r\n")


# Files of the DOS tests. The most a tagline file holds: 2000 taglines of
# 57 characters.
FULL_FILE = b"".join(b"%04d" % i + bytes(range(0x80, 0xB5)) + b"\r\n"
                     for i in range(2000))
# More than 1000 short taglines, so the GAWD line is shown.
LEECH_FILE = b"".join(b"Tagline number %d\r\n" % i for i in range(1001))
# Lines longer than a segment: the file is read and written in pieces that
# cross the DOS programs' 64 KiB boundaries.
LONG_LINES_FILE = (b"Short one\r\n" +
                   b"".join(bytes([0x41 + i]) * (70000 + i) + b"\r\n"
                            for i in range(3)) + b"x" * 43)


def dos_refusals():
    """The runs the DOS programs refuse, leaving the tagline file as it was,
    each (what, make, report): make(path) puts the tagline file at `path`
    and returns its content (None where there is none), and `report` is
    what the run says after the banner, or None where the model tells it."""
    def content(data):
        def make(path):
            write(path, data)
            return data
        return make
    return [
        ("no file", lambda path: None, None),
        ("a directory", os.mkdir, SEARCHING + cannot_read(b"Access denied")),
        ("2001 taglines", content(b"tagline\r\n" * 2001), None),
        ("more than 2000 taglines and more than memory holds",
         content((b"z" * 300 + b"\r\n") * 3000), None),
        # More than the memory DOS has for a program.
        ("out of memory", content((b"y" * 2000 + b"\r\n") * 400),
         SEARCHING + OUT_OF_MEMORY),
        ("a UTF-16 file", content("\ufeffCafé\r\n".encode("utf-16-le")), None),
        ("a UTF-32 file", content("\ufeffCafé\r\n".encode("utf-32-be")), None),
    ]


class RandomTaglines:
    """Random tagline files made of the bytes that mean something to the
    program (CR, LF, 0x1A, the line-break marker, zero bytes) around lines
    whose lengths sit at the branding bounds: each choice is drawn from
    the sequence given for it."""

    def __init__(self, lengths, strays, stray_counts, line_counts, line_ends):
        self.lengths = lengths  # of a line
        self.strays = strays  # bytes put into a line
        self.stray_counts = stray_counts
        self.line_counts = line_counts
        self.line_ends = line_ends

    def line(self, rng):
        length = rng.choice(self.lengths)
        line = bytearray(rng.choices(b"abc xyz\x82\x94\xff", k=length))
        for _ in range(rng.choice(self.stray_counts)):
            if line:
                line[rng.randrange(len(line))] = rng.choice(self.strays)
        return bytes(line)

    def file(self, rng):
        lines = [self.line(rng) for _ in range(rng.choice(self.line_counts))]
        ends = [rng.choice(self.line_ends) for _ in lines]
        data = b"".join(line + end for line, end in zip(lines, ends))
        if data and rng.random() < 0.4:
            data = data[:-rng.choice([1, 2])]  # no line end at the end
        return data


# The tests' random files, and odder ones beside them for comparing
# builds: lines longer than a read, LFs inside lines, bare CRs and LF CR as
# line ends, and more counts at the bounds of the table.
RANDOM_TAGLINES = RandomTaglines(
    lengths=[0, 1, 5, 41, 42, 43, 44, 45, 56, 57, 58, 59, 200],
    strays=b"\r\x00\xe3\x1a", stray_counts=[0, 0, 0, 1, 2],
    line_counts=[0, 1, 2, 3, 8] + [30] * 10 + [1000, 1001, 2000, 2001],
    line_ends=[b"\r\n", b"\r\n", b"\n", b"\r\r\n"])
ODDER_TAGLINES = RandomTaglines(
    lengths=RANDOM_TAGLINES.lengths + [5000],
    strays=RANDOM_TAGLINES.strays + b"\n", stray_counts=[0, 0, 0, 1, 2, 3],
    line_counts=[0, 1, 2, 3, 8, 30, 30, 30, 300, 1000, 1001, 1999, 2000, 2001,
                 2500],
    line_ends=RANDOM_TAGLINES.line_ends + [b"\r", b"\n\r"])


def random_file(rng):
    """A random tagline file of the tests."""
    return RANDOM_TAGLINES.file(rng)


def faketime_library():
    """The path of libfaketime (Debian's faketime); exits without it."""
    for pattern in ("/usr/lib/*/faketime/libfaketime.so.1",
                    "/usr/lib/faketime/libfaketime.so.1"):
        found_here = glob.glob(pattern)
        if found_here:
            return found_here[0]
    sys.exit("libfaketime is needed: apt-get install faketime")


def frozen_clock(faketime, seconds):
    """The environment of a run whose clock stands at `seconds` since 1970
    (UTC), through libfaketime at `faketime`, with no terminal type."""
    frozen = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(seconds))
    env = dict(os.environ, TZ="UTC", LD_PRELOAD=faketime, FAKETIME=frozen,
               FAKETIME_NO_CACHE="1")
    env.pop("TERM", None)
    return env


def run_frozen(program, directory, faketime, seconds):
    """Runs `program` in `directory` at the frozen clock `seconds`, in a
    session of its own with nothing on standard input; returns the
    completed process, its standard output and error captured."""
    return subprocess.run([program], cwd=directory,
                          env=frozen_clock(faketime, seconds),
                          stdin=subprocess.DEVNULL, capture_output=True,
                          start_new_session=True)


def script_module(source, name):
    """The script scripts/`name` of the tree `source`, loaded as a module
    for its functions."""
    path = os.path.join(source, "scripts", name)
    module = types.ModuleType(name.replace("-", "_"))
    module.__file__ = path
    with open(path, encoding="utf-8") as text:
        exec(compile(text.read(), path, "exec"), module.__dict__)
    return module


def build(source, folder, targets=PROGRAMS, options=()):
    """A Release build of `targets` of the source tree `source` in
    `folder`, without the tests, as the README's install makes it, with
    CMake's further `options`; exits with the build's output if it fails.
    Returns `folder`."""
    for command in (["cmake", "-S", source, "-B", folder,
                     "-DCMAKE_BUILD_TYPE=Release", "-DVEKO_TESTS=OFF",
                     *options],
                    ["cmake", "--build", folder, "--target", *targets,
                     "-j", str(min(8, os.cpu_count() or 1))]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(result.stdout + result.stderr)
    return folder
