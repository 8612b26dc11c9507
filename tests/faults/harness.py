"""What every fault case shares: the tagline files it runs on, the scene
of a run, running the program, and the checks that every run must pass
whatever went wrong around it.

After every fault the tagline file must be byte for byte as it was or the
complete scrambled file, no temporary file may be left behind (a killed
run may leave one hidden file), and the program must say what happened
and end as the case expects.

Each file of this folder holds the cases of one concern, in groups that
CTest runs one at a time:

usage: FILE.py --version VERSION GROUP PROGRAM...
"""

import argparse
import errno
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from veko_programs import SCRAMBLED, tag  # noqa: E402

NOBODY = 65534
STAFF = 50  # a group that NOBODY, run with --clear-groups, is not in
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# LeakSanitizer cannot run under strace.
NO_LEAK_CHECK = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")


def tagline_file(seed, count, short_every, longest):
    """CR LF lines of code page 437 text; every `short_every`th is short
    enough to be branded, one holds the line-break marker."""
    rng = random.Random(seed)
    letters = bytes(range(0x20, 0x7F)) + bytes(range(0x80, 0xFF))
    lines = []
    for i in range(count):
        size = rng.randint(1, 40) if i % short_every == 0 else rng.randint(60, longest)
        lines.append(bytes(rng.choice(letters) for _ in range(size)))
    lines[1] = b"first line\xe3second line"
    return b"".join(line + b"\r\n" for line in lines)


SMALL = tagline_file(1, 40, 4, 120)
# Over 128 KiB, so it is written in several blocks.
LARGE = tagline_file(2, 2000, 10, 2000)


class Checker:
    """The program under test, what it brands with, and the cases that
    failed."""

    def __init__(self, program, version):
        self.program = program
        self.name = os.path.basename(program).encode()
        self.tags = (tag("veko", version), tag("veko286", version))
        self.failures = []

    def is_branded(self, line):
        return len(line) == 57 and line.endswith(self.tags)

    def unbranded(self, line):
        if not self.is_branded(line):
            return line
        for tag_ in self.tags:
            if line.endswith(tag_):
                return line[:-len(tag_)].strip(b"\xff")

    def state(self, data, before):
        """'original', 'scrambled' (a complete scramble of `before` with
        one more branded record) or 'damaged'."""
        if data == before:
            return "original", 0
        lines, old = data.split(b"\r\n"), before.split(b"\r\n")
        if lines[-1] != b"" or old[-1] != b"":
            return "damaged", 0
        if sorted(map(self.unbranded, lines)) != sorted(map(self.unbranded, old)):
            return "damaged", 0
        branded = sum(map(self.is_branded, lines)) - sum(map(self.is_branded, old))
        return "scrambled", branded

    def fail(self, case, why):
        self.failures.append(f"{os.path.basename(self.program)}: {case}: {why}")
        print(f"FAIL {self.failures[-1]}", flush=True)


# The name of a run's temporary file beside the file it replaces.
TEMPORARY = r"\.veko-[A-Za-z0-9]{6}"


def temporaries(*dirs):
    return [os.path.join(d, n) for d in dirs for n in os.listdir(d)
            if re.fullmatch(r"\..+" + TEMPORARY, n)]


def child_setup(limit=None, xfsz=signal.SIG_DFL, ignore=()):
    """Runs in the child before the program: no core files, the ending
    signals at their defaults unless asked to ignore them, and limits."""
    def setup():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for sig in set(ENDING_SIGNALS) | set(ignore):
            signal.signal(sig, signal.SIG_IGN if sig in ignore else signal.SIG_DFL)
        signal.signal(signal.SIGXFSZ, xfsz)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return setup


@dataclass(frozen=True)
class Ran:
    """How a run ended: its exit status (minus the signal that ended it)
    and what it wrote to standard output and standard error."""
    status: int
    out: bytes
    err: bytes


def start(cmd, cwd, stdout=subprocess.PIPE, setup=None, env=None):
    return subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=setup or child_setup(), env=env)


def ended(p):
    """Waits for the started run `p` to end."""
    out, err = p.communicate()
    return Ran(p.returncode, out or b"", err)


def run(cmd, cwd, **kwargs):
    return ended(start(cmd, cwd, **kwargs))


def give_to(path, uid):
    """Gives `path`, or the link it names, to the user `uid`."""
    if uid != os.geteuid():
        os.chown(path, uid, uid, follow_symlinks=False)


class Scene:
    """A case's directories: `cwd` where the program runs, holding
    taglines.mr, and `data` holding the file it names."""

    def __init__(self, top, name, content, mode=0o644):
        self.cwd = os.path.join(top, name)
        self.data = self.cwd
        os.mkdir(self.cwd)
        self.path = os.path.join(self.cwd, "taglines.mr")
        self.write(self.path, content, mode)

    @staticmethod
    def write(path, content, mode):
        with open(path, "wb") as f:
            f.write(content)
        try:
            os.chmod(path, mode)
        except OSError as e:
            # A file system that keeps no modes gives every file the same.
            if e.errno not in (errno.ENOSYS, errno.EOPNOTSUPP):
                raise

    def link_elsewhere(self, content, hops, strangers=(), owner=None):
        """Makes taglines.mr a chain of `hops` links to a file in another
        directory. The links numbered in `strangers` (0 is taglines.mr) are
        another user's, and the file is `owner`'s if that is given."""
        self.data = self.cwd + "-data"
        os.mkdir(self.data)
        os.remove(self.path)
        self.path = os.path.join(self.data, "real.mr")
        self.write(self.path, content, 0o640)
        if owner is not None:
            give_to(self.path, owner)
        # The links beside the file name their targets in full, taglines.mr
        # by a relative path.
        target = self.path
        for hop in range(hops - 1, -1, -1):
            link = os.path.join(self.data, f"link{hop}")
            if hop == 0:
                link = os.path.join(self.cwd, "taglines.mr")
                target = os.path.relpath(target, self.cwd)
            os.symlink(target, link)
            if hop in strangers:
                give_to(link, NOBODY)
            target = link


@dataclass(frozen=True)
class Place:
    """Where a run went on, for a case that makes no Scene: the program
    ran in `cwd` on the tagline file at `path`, in the directory `data`."""
    cwd: str
    data: str
    path: str


def as_nobody(check, top):
    """The command that runs the program as an ordinary user, from a copy
    that user can reach."""
    if os.geteuid() != 0:
        return [check.program]
    copy = os.path.join(top, os.path.basename(check.program))
    shutil.copy(check.program, copy)
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", copy]


def as_user(code, cwd, uid=NOBODY):
    """Runs the Python `code` in `cwd` as the user `uid`."""
    subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                    sys.executable, "-c", code], cwd=cwd, check=True)


@dataclass(frozen=True)
class Expect:
    """What a case expects of a run: its exit status (minus the signal
    that ended it), the state of the tagline file ("original",
    "scrambled", "no file"; None for either of the first two), how its
    standard output ends and what its standard error holds (None for
    anything), and whether it was killed outright, which may leave one
    temporary file."""
    status: int
    state: str | None
    stdout_ending: bytes | None = None
    stderr: bytes | None = None
    killed: bool = False


def finish(check, case, scene, before, ran, expect):
    """Checks what every run must keep, then what the case `expect`s of
    the run `ran` in `scene`, whose tagline file held `before`. Returns
    the state of the tagline file."""
    if os.path.isfile(scene.path):
        with open(scene.path, "rb") as f:
            state, branded = check.state(f.read(), before)
    else:
        state, branded = "no file", 0
    left = temporaries(*sorted({scene.cwd, scene.data}))
    status, out, err = ran.status, ran.out, ran.err
    if b"Sanitizer" in err or b"runtime error" in err:
        check.fail(case, err.decode(errors="replace"))
    if state not in ("original", "scrambled", expect.state):
        check.fail(case, f"the tagline file is {state}")
    if state == "scrambled" and branded != 1:
        check.fail(case, f"{branded} records newly branded")
    if SCRAMBLED in out and state != "scrambled":
        check.fail(case, "says it scrambled the file, but did not")
    if status == 0 and SCRAMBLED not in out:
        check.fail(case, "does not say it scrambled the file")
    if status in (0, 2) and state != "scrambled":
        check.fail(case, f"ends with status {status}, but the file is {state}")
    if len(left) > (1 if expect.killed else 0):
        check.fail(case, f"left {left}")
    if status != expect.status:
        check.fail(case, f"status {status}, expected {expect.status}")
    if expect.state and state != expect.state:
        check.fail(case, f"the file is {state}, expected {expect.state}")
    if expect.stdout_ending is not None and not out.endswith(expect.stdout_ending):
        check.fail(case, f"standard output ends {out[-160:]!r}")
    if expect.stderr is not None and err != expect.stderr:
        check.fail(case, f"standard error {err!r}")
    for path in left:
        os.remove(path)
    return state


def main(groups):
    """Runs the group of `groups` that the command line names on each
    program it names, each in a scratch directory of its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("group", choices=groups)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()
    for tool in ("strace", "setpriv"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is needed for these tests")
    failures = []
    for program in args.programs:
        check = Checker(os.path.abspath(program), args.version)
        top = tempfile.mkdtemp(prefix="veko-faults-")
        try:
            groups[args.group](check, top)
        finally:
            for d, _, _ in os.walk(top):
                os.chmod(d, 0o755)
            shutil.rmtree(top)
        failures += check.failures
    print(f"{args.group}: {'FAILED' if failures else 'all faults survived'}")
    sys.exit(1 if failures else 0)
