#!/usr/bin/env python3
"""Runs the built programs on real tagline files while things go wrong.

After every fault it checks that the tagline file is byte for byte as it
was or the complete scrambled file, that no temporary file is left behind
(a killed run may leave one hidden file), and what the program said and how
it ended. Faults come from strace's injection, resource limits, file
permissions, odd files, failing standard outputs, runs side by side and
signals sent at random moments; and from other programs and users that
change the file, or the directory, while a run is held back before its
rename.

usage: fault_test.py --version VERSION GROUP PROGRAM...
"""

import argparse
import errno
import fcntl
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import types

NOBODY = 65534
STAFF = 50  # a group that NOBODY, run with --clear-groups, is not in
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)

NOT_SCRAMBLED = b"  TAGLINES.MR not scrambled!\n"
SCRAMBLED = b"\n  TAGLINES.MR  has been scrambled!\n"
CANNOT_OPEN = (b"\n  Unable to open TAGLINES.MR !!!!\n"
               b"\n  Next time, make sure it's in the current directory.\n")
CHANGED = b"\n  TAGLINES.MR changed while it was being scrambled!\n" + NOT_SCRAMBLED
IN_USE = b"\n  TAGLINES.MR is in use by another run!\n" + NOT_SCRAMBLED
WAITING = (b"\n  Searching TAGLINES.MR ...\n"
           b"  Waiting for another run to finish with TAGLINES.MR ...\n")
# Keeps the sanitizers' own handlers out of the way of the program's.
QUIET_SANITIZERS = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:handle_segv=0:"
                        "handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
                        UBSAN_OPTIONS="handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                        "handle_sigill=0:handle_abort=0")


def cannot_read(why):
    return b"\n  Unable to read TAGLINES.MR: " + why + b"\n" + NOT_SCRAMBLED


def cannot_rewrite(why):
    return b"\n  Unable to rewrite TAGLINES.MR: " + why + b"\n" + NOT_SCRAMBLED


def cannot_write(why):
    return (b"\n  Unable to write the new TAGLINES.MR: " + why + b"\n" +
            NOT_SCRAMBLED)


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
    def __init__(self, program, version):
        self.program = program
        self.name = os.path.basename(program).encode()
        v = version.encode()
        self.tags = (b"\xfe VEKO v" + v + b" \xfe", b"\xfe VEKO\xfd v" + v + b" \xfe")
        self.failures = []

    def is_branded(self, line):
        return len(line) == 57 and line.endswith(self.tags)

    def unbranded(self, line):
        if not self.is_branded(line):
            return line
        for tag in self.tags:
            if line.endswith(tag):
                return line[:-len(tag)].strip(b"\xff")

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


def start(cmd, cwd, stdout=subprocess.PIPE, setup=None, env=None):
    return subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.PIPE, start_new_session=True,
                            preexec_fn=setup or child_setup(), env=env)


def run(cmd, cwd, **kwargs):
    p = start(cmd, cwd, **kwargs)
    out, err = p.communicate()
    return p.returncode, out or b"", err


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


def give_to(path, uid):
    """Gives `path`, or the link it names, to the user `uid`."""
    if uid != os.geteuid():
        os.chown(path, uid, uid, follow_symlinks=False)


# strace faults. Each names a system call, which of its calls gets the
# fault ("temp" calls on the temporary file, "dir" calls on its directory,
# "stdout", "opened" calls on the tagline file once opened, or "data" reads
# of it), the call's number among
# those (-1 the last), and the injection.
RENAMES = "rename,renameat,renameat2"
# How many times a fault is tried before a case fails for want of striking
# the call it is meant for.
INJECTION_TRIES = 5
INJECTED = [
    # name, syscall, target, nth, injection, status, state, stdout ending
    ("disk full at the first block", "writev", "temp", 1, "error=ENOSPC",
     1, "original", cannot_write(b"No space left on device")),
    ("disk full at a later block", "writev", "temp", 3, "error=ENOSPC",
     1, "original", cannot_write(b"No space left on device")),
    ("I/O error at the last block", "writev", "temp", -1, "error=EIO",
     1, "original", cannot_write(b"Input/output error")),
    ("an interrupted write goes on", "writev", "temp", 2, "error=EINTR",
     0, "scrambled", None),
    ("sync fails", "fsync", "temp", 1, "error=EIO",
     1, "original", cannot_write(b"Input/output error")),
    ("close fails", "close", "temp", 1, "error=EIO",
     1, "original", cannot_write(b"Input/output error")),
    ("rename fails", RENAMES, "temp", 1, "error=EIO",
     1, "original", cannot_write(b"Input/output error")),
    ("rename across devices", RENAMES, "temp", 1, "error=EXDEV",
     1, "original", cannot_write(b"Invalid cross-device link")),
    ("no room for the temporary file", "openat", "temp", 1, "error=ENOSPC",
     1, "original", cannot_rewrite(b"No space left on device")),
    ("permissions cannot be copied", "fchmod", "temp", 1, "error=EPERM",
     1, "original", cannot_rewrite(b"the file's mode 0644 cannot be kept: "
                                   b"Operation not permitted")),
    ("directory sync fails after the rename", "fsync", "dir", 1, "error=EIO",
     0, "scrambled", None),
    # A network file system may not find a file that another run has just
    # replaced, once it is open.
    ("the file gone once its name is opened", "fstat,newfstatat", "opened", 1,
     "error=ENOENT", 0, "scrambled", None),
    ("the file gone once it is opened", "fstat,newfstatat", "opened", 2, "error=ENOENT",
     0, "scrambled", None),
    ("the file gone once it is locked", "fstat,newfstatat", "opened", 3, "error=ENOENT",
     0, "scrambled", None),
    ("read error", "read", "data", 1, "error=EIO",
     1, "original", cannot_read(b"Input/output error")),
    ("read error at the end of the file", "read", "data", 2, "error=EIO",
     1, "original", cannot_read(b"Input/output error")),
    ("SIGTERM while showing the banner", "write", "stdout", 1, "signal=SIGTERM",
     -signal.SIGTERM, "original", None),
    ("SIGTERM while writing", "writev", "temp", 2, "signal=SIGTERM",
     -signal.SIGTERM, "original", None),
    ("SIGINT while syncing", "fsync", "temp", 1, "signal=SIGINT",
     -signal.SIGINT, "original", None),
    ("SIGHUP while closing", "close", "temp", 1, "signal=SIGHUP",
     -signal.SIGHUP, "original", None),
    ("SIGQUIT while writing", "writev", "temp", 1, "signal=SIGQUIT",
     -signal.SIGQUIT, "original", None),
    ("SIGTERM at the rename waits for it", RENAMES, "temp", 1, "signal=SIGTERM",
     -signal.SIGTERM, "scrambled", None),
    ("SIGKILL while writing", "writev", "temp", 2, "signal=SIGKILL",
     -signal.SIGKILL, "original", None),
    ("SIGKILL at the rename", RENAMES, "temp", 1, "signal=SIGKILL",
     -signal.SIGKILL, "original", None),
    ("SIGHUP ignored, as under nohup", "writev", "temp", 1, "signal=SIGHUP",
     0, "scrambled", None),
]


def finish(check, case, scene, before, status, out, err, expect_status, expect_state,
           expect_out=None, expect_err=None, killed=False):
    """Checks what every run must keep, then what this case expects.
    Returns the state of the tagline file."""
    if os.path.isfile(scene.path):
        state, branded = check.state(open(scene.path, "rb").read(), before)
    else:
        state, branded = "no file", 0
    left = temporaries(*sorted({scene.cwd, scene.data}))
    if b"Sanitizer" in err or b"runtime error" in err:
        check.fail(case, err.decode(errors="replace"))
    if state not in ("original", "scrambled", expect_state):
        check.fail(case, f"the tagline file is {state}")
    if state == "scrambled" and branded != 1:
        check.fail(case, f"{branded} records newly branded")
    if SCRAMBLED in out and state != "scrambled":
        check.fail(case, "says it scrambled the file, but did not")
    if status == 0 and SCRAMBLED not in out:
        check.fail(case, "does not say it scrambled the file")
    if status in (0, 2) and state != "scrambled":
        check.fail(case, f"ends with status {status}, but the file is {state}")
    if len(left) > (1 if killed else 0):
        check.fail(case, f"left {left}")
    if status != expect_status:
        check.fail(case, f"status {status}, expected {expect_status}")
    if expect_state and state != expect_state:
        check.fail(case, f"the file is {state}, expected {expect_state}")
    if expect_out is not None and not out.endswith(expect_out):
        check.fail(case, f"standard output ends {out[-160:]!r}")
    if expect_err is not None and err != expect_err:
        check.fail(case, f"standard error {err!r}")
    for path in left:
        os.remove(path)
    return state


def temp_pattern(scene, target):
    base = re.escape(os.path.basename(scene.path))
    if target == "temp":
        # The new file by its name, or, while it has none, by its inode.
        return re.compile(r"\." + base + TEMPORARY + r"|/#\d+>\(deleted\)")
    if target == "opened":
        return re.compile(r"\(\d+<" + re.escape(scene.path) + r">, \"\"")
    if target == "dir":
        return re.compile(r"\(\d+<" + re.escape(scene.data) + r">")
    return re.compile(r"\(1<")


def traced_calls(log, pattern):
    """Each call in the trace `log`, in order: its name, its number among
    the calls of that name, its line without the process, and whether the
    line matches `pattern`. Removes the log."""
    counts, calls = {}, []
    for line in open(log).read().splitlines():
        m = re.match(r"\d+ +(\w+)\(", line)
        if m:
            counts[m[1]] = counts.get(m[1], 0) + 1
            calls.append((m[1], counts[m[1]], line[m.start(1):], bool(pattern.search(line))))
    os.remove(log)
    return calls


def traced_set(calls, trace):
    """The strace option that traces `calls` and the calls that the `trace`
    options inject faults into, which strace injects only if it traces
    them."""
    injected = [m[1] for m in map(re.compile(r"inject=([\w,]+):").match, trace) if m]
    return "trace=" + ",".join([calls, *injected])


def find_call(check, case, scene, content, calls, pattern, nth, env, trace=(),
              traced=None):
    """Runs the program once under trace, with the `trace` options, to find
    which of `calls` is the `nth` (-1 the last) that matches `pattern`; then
    puts `content` back. Returns the call and its number among its kind, or
    None; and puts all the calls of the run in `traced`, if given."""
    log = scene.cwd + ".log"
    run(["strace", "-f", "-qq", "-y", "-o", log, "-e", traced_set(calls, trace), *trace,
         check.program], scene.cwd, env=env)
    found = traced_calls(log, pattern)
    for path in temporaries(scene.cwd):
        os.remove(path)
    Scene.write(scene.path, content, 0o644)
    if traced is not None:
        traced[:] = found
    hits = [(name, number) for name, number, _, matches in found
            if matches and name in calls.split(",")]
    if len(hits) < abs(nth):
        check.fail(case, f"only {len(hits)} calls to hit")
        return None
    return hits[nth - 1 if nth > 0 else nth]


def run_injected(check, case, scene, content, calls, pattern, nth, inject, env,
                 trace=(), setup=None):
    """Runs the program with the fault `inject` on the `nth` of `calls`
    (-1 the last) that matches `pattern`, with the `trace` options. A first
    run finds the call by its number among its kind. A run under strace
    need not make the same calls before it as the first run did, so a run
    whose fault struck another call is set aside and both runs are made
    again. Returns the status, standard output and standard error of the
    run whose fault struck the call, or None."""
    def before(traced, call, when):
        return [c[:2] for c in traced if c[0] == call and c[1] < when and c[3]]

    def arguments(line):
        # What the call was given, with the new file's name and number hidden.
        line = re.sub(r"#\d+>|" + TEMPORARY, "", line)
        return line.rpartition(" = ")[0] or line

    for attempt in range(1, INJECTION_TRIES + 1):
        first = []
        hit = find_call(check, case, scene, content, calls, pattern, nth, env, trace,
                        first)
        if hit is None:
            return None
        call, when = hit
        log = scene.cwd + ".log"
        result = run(["strace", "-f", "-qq", "-y", "-o", log, "-e", traced_set(calls, trace),
                      *trace, "-e", f"inject={call}:{inject}:when={when}", check.program],
                     scene.cwd, env=env, setup=setup)
        again = traced_calls(log, pattern)

        def line(traced, hit):
            return next((c[2] for c in traced if c[:2] == hit), "")
        # The struck call shows the new file, unless it failed to make it;
        # the faults of the `trace` options strike what they struck before.
        struck = next((c for c in again if c[:2] == hit), None)
        others = [(m[1], int(m[2])) for m in
                  map(re.compile(r"inject=(\w+):.*:when=(\d+)$").match, trace) if m]
        if (struck and before(again, call, when) == before(first, call, when) and
                (struck[3] or arguments(struck[2]) == arguments(line(first, hit))) and
                all(arguments(line(again, o)) == arguments(line(first, o)) for o in others)):
            return result
        print(f"note {os.path.basename(check.program)}: {case}: the fault meant for "
              f"{call} call {when} struck {struck and struck[2][:160]!r} (try {attempt})",
              flush=True)
        for path in temporaries(scene.cwd):
            os.remove(path)
        Scene.write(scene.path, content, 0o644)
    check.fail(case, f"the fault struck another call in each of {INJECTION_TRIES} tries")
    return None


def group_injected(check, top):
    for i, (case, calls, target, nth, inject, status, state, ending) in enumerate(INJECTED):
        # Large enough to be written in several blocks.
        content = LARGE
        scene = Scene(top, f"inject{i}", content)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        setup = child_setup(ignore=(signal.SIGHUP,) if "nohup" in case else ())
        if target == "data":
            result = run(["strace", "-f", "-qq", "-o", os.devnull, "-P", scene.path,
                          "-e", f"inject={calls}:{inject}:when={nth}", check.program],
                         scene.cwd, env=env, setup=setup)
        else:
            result = run_injected(check, case, scene, content, calls,
                                  temp_pattern(scene, target), nth, inject, env,
                                  setup=setup)
            if result is None:
                continue
        code, out, err = result
        finish(check, case, scene, content, code, out, err, status, state, ending,
               killed="SIGKILL" in inject)


def group_cursor(check, top):
    """A run on a terminal ended by a signal while writing the file leaves
    the cursor visible."""
    def sequence(cap):
        return subprocess.run(["tput", "-T", "xterm", cap], capture_output=True).stdout

    hide, normal = sequence("civis"), sequence("cnorm")
    for sig in ("SIGTERM", "SIGINT", "SIGHUP"):
        case = f"{sig} on a terminal"
        scene = Scene(top, f"cursor-{sig}", SMALL)
        master, terminal = os.openpty()
        setup = child_setup()

        def on_terminal():
            setup()
            fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TERM="xterm", ASAN_OPTIONS="detect_leaks=0")
        # The first sync is the temporary file's.
        code, out, err = run(["strace", "-f", "-qq", "-o", os.devnull,
                              "-e", f"inject=fsync:signal={sig}:when=1", check.program],
                             scene.cwd, env=env, setup=on_terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        finish(check, case, scene, SMALL, code, out, err, -getattr(signal, sig), "original")
        if hide not in shown or not shown.endswith(normal):
            check.fail(case, f"the terminal was sent {shown!r}")


def as_nobody(check, top):
    """The command that runs the program as an ordinary user, from a copy
    that user can reach."""
    if os.geteuid() != 0:
        return [check.program]
    copy = os.path.join(top, os.path.basename(check.program))
    shutil.copy(check.program, copy)
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", copy]


def group_files(check, top):
    os.chmod(top, 0o755)
    root = os.geteuid() == 0

    def give(path, uid=NOBODY):
        if root:
            os.chown(path, uid, uid)

    def read_only_dir(s):
        give(s.path)
        give(s.cwd)
        os.chmod(s.cwd, 0o555)

    def read_only_file(s):
        give(s.path)
        give(s.cwd)
        os.chmod(s.path, 0o444)

    def others_file(s):
        os.chmod(s.path, 0o666)
        give(s.cwd)

    def others_group(s):
        give(s.cwd)
        os.chown(s.path, NOBODY, STAFF)
        os.chmod(s.path, 0o660)

    def set_group_id_directory(s):
        give(s.path)
        os.chown(s.cwd, NOBODY, STAFF)
        os.chmod(s.cwd, 0o2775)

    def hard_link(s):
        os.link(s.path, os.path.join(s.cwd, "other.mr"))

    def directory(s):
        os.remove(s.path)
        os.mkdir(s.path)

    def dangling(s):
        os.remove(s.path)
        os.symlink("missing.mr", s.path)

    def loop(s):
        os.remove(s.path)
        os.symlink("loop.mr", s.path)
        os.symlink("taglines.mr", os.path.join(s.cwd, "loop.mr"))

    nobody = as_nobody(check, top)
    me = [check.program]
    cases = [
        # name, setup, command, file size limit, SIGXFSZ, status, state, ending
        ("plain run keeps the mode", lambda s: os.chmod(s.path, 0o604), me, None,
         signal.SIG_DFL, 0, "scrambled", None),
        ("file size limit, SIGXFSZ ignored", None, me, 64 << 10, signal.SIG_IGN,
         1, "original", cannot_write(b"File too large")),
        ("file size limit, SIGXFSZ not ignored", None, me, 64 << 10, signal.SIG_DFL,
         1, "original", cannot_write(b"File too large")),
        ("a directory named taglines.mr", directory, me, None, signal.SIG_DFL,
         1, "no file", cannot_read(b"Is a directory")),
        ("read-only directory", read_only_dir, nobody, None, signal.SIG_DFL,
         1, "original", cannot_rewrite(b"Permission denied")),
        ("read-only file", read_only_file, nobody, None, signal.SIG_DFL,
         1, "original", cannot_rewrite(b"Permission denied")),
        ("hard link", hard_link, me, None, signal.SIG_DFL,
         1, "original", cannot_rewrite(b"The file has more than one hard link")),
        ("dangling link", dangling, me, None, signal.SIG_DFL, 1, "no file", CANNOT_OPEN),
        ("link loop", loop, me, None, signal.SIG_DFL, 1, "no file", CANNOT_OPEN),
        ("link to another directory", lambda s: s.link_elsewhere(SMALL, 1), me, None,
         signal.SIG_DFL, 0, "scrambled", None),
        ("chain of links", lambda s: s.link_elsewhere(SMALL, 3), me, None,
         signal.SIG_DFL, 0, "scrambled", None),
        ("forty links, as many as are followed", lambda s: s.link_elsewhere(SMALL, 40), me,
         None, signal.SIG_DFL, 0, "scrambled", None),
        ("forty-one links", lambda s: s.link_elsewhere(SMALL, 41), me, None, signal.SIG_DFL,
         1, "original", CANNOT_OPEN),
    ]
    if root:
        cases += [
            ("another user's file", others_file, nobody, None, signal.SIG_DFL,
             1, "original", cannot_rewrite(b"The file belongs to another user")),
            ("a group not the user's", others_group, nobody, None, signal.SIG_DFL,
             1, "original", cannot_rewrite(b"The file's group is not one of the user's")),
            ("a set-group-ID directory of another group", set_group_id_directory, nobody,
             None, signal.SIG_DFL, 0, "scrambled", None),
            ("root keeps the owner", lambda s: (os.chmod(s.path, 0o640), give(s.path)),
             me, None, signal.SIG_DFL, 0, "scrambled", None),
            ("another user's link to their own file",
             lambda s: s.link_elsewhere(SMALL, 2, {0, 1}, NOBODY), me, None, signal.SIG_DFL,
             0, "scrambled", None),
        ]
    for i, (case, setup, cmd, limit, xfsz, status, state, ending) in enumerate(cases):
        content = LARGE if limit else SMALL
        scene = Scene(top, f"files{i}", content)
        if setup:
            setup(scene)
        links = {n: os.readlink(os.path.join(scene.cwd, n))
                 for n in os.listdir(scene.cwd) if os.path.islink(os.path.join(scene.cwd, n))}
        before = os.stat(scene.path) if os.path.isfile(scene.path) else None
        others = [os.path.join(scene.cwd, n) for n in os.listdir(scene.cwd) if n == "other.mr"]
        code, out, err = run(cmd, scene.cwd, setup=child_setup(limit, xfsz))
        finish(check, case, scene, content, code, out, err, status, state, ending)
        if before:
            after = os.stat(scene.path)
            kept = (before.st_mode, before.st_uid, before.st_gid)
            if (after.st_mode, after.st_uid, after.st_gid) != kept:
                check.fail(case, "mode or owner changed")
        for n, target in links.items():
            path = os.path.join(scene.cwd, n)
            if not os.path.islink(path) or os.readlink(path) != target:
                check.fail(case, f"{n} is no longer the same link")
        for other in others:
            if open(other, "rb").read() != content:
                check.fail(case, "the other name changed")
        if setup is directory and os.listdir(scene.path):
            check.fail(case, "something was written into the directory")
        os.chmod(scene.cwd, 0o755)


def group_output(check, top):
    r, w = os.pipe()
    os.close(r)
    prefix = check.name + b": cannot write standard output: "
    cases = [
        ("a full device", [check.program], open("/dev/full", "wb"),
         b"No space left on device"),
        ("a closed descriptor", ["sh", "-c", 'exec "$0" >&-', check.program], None,
         b"Bad file descriptor"),
        ("a closed pipe", [check.program], w, b"Broken pipe"),
    ]
    for i, (case, cmd, stdout, why) in enumerate(cases):
        scene = Scene(top, f"output{i}", LARGE)
        code, out, err = run(cmd, scene.cwd, stdout=stdout)
        finish(check, case, scene, LARGE, code, out, err, 2, "scrambled",
               expect_err=prefix + why + b"\n")
    os.close(w)


def group_together(check, top):
    scene = Scene(top, "together", LARGE)
    runs = [start([check.program], scene.cwd) for _ in range(8)]
    results = [(p.communicate(), p.returncode) for p in runs]
    results = [(code, out, err) for (out, err), code in results]
    data = open(scene.path, "rb").read()
    state, branded = check.state(data, LARGE)
    # They take turns, so each leaves its brand.
    if state != "scrambled" or branded != len(runs):
        check.fail("runs side by side", f"the file is {state} with {branded} new brands")
    if any(code != 0 or SCRAMBLED not in out for code, out, _ in results):
        check.fail("runs side by side", f"statuses {[r[0] for r in results]}")
    if temporaries(scene.cwd):
        check.fail("runs side by side", "left a temporary file")


def group_kills(check, top):
    rng = random.Random()
    scene = Scene(top, "kills", LARGE)
    started = time.monotonic()
    run([check.program], scene.cwd)
    # How long a run takes here; the signals land anywhere in it.
    span = (time.monotonic() - started) * 1.5
    seen = {}
    for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        for attempt in range(15):
            case = f"{sig.name} at a random moment"
            before = open(scene.path, "rb").read()
            p = start([check.program], scene.cwd)
            time.sleep(rng.uniform(0, span))
            p.send_signal(sig)
            out, err = p.communicate()
            expect = p.returncode if p.returncode in (0, -sig) else -sig
            state = finish(check, case, scene, before, p.returncode, out, err, expect,
                           None, killed=sig == signal.SIGKILL)
            seen[(sig.name, state, p.returncode)] = seen.get((sig.name, state, p.returncode), 0) + 1
    for (name, state, code), n in sorted(seen.items()):
        print(f"  {os.path.basename(check.program)}: {name}: {n} runs ended {code}, file {state}")


def held_back(call, seconds):
    """strace options that hold back the first `call` for `seconds` before
    it runs."""
    return ["strace", "-f", "-qq", "-o", os.devnull, "-e", f"trace={call}",
            "-e", f"inject={call}:delay_enter={int(seconds * 1e6)}:when=1"]


# The numbers of the system calls that a run is held back at.
FSYNC = {"x86_64": 74, "aarch64": 82}.get(os.uname().machine)
OPENAT = {"x86_64": 257, "aarch64": 56}.get(os.uname().machine)
RENAMEAT = {"x86_64": 264, "aarch64": 276}.get(os.uname().machine)


def wait_until_in(tasks, number, timeout):
    """Waits until one of the tasks whose /proc directories `tasks()` lists
    is in the system call `number`, or, where that cannot be seen, for a
    while."""
    deadline = time.monotonic() + timeout
    while number is not None and time.monotonic() < deadline:
        for task in tasks():
            try:
                with open(f"{task}/syscall") as f:
                    if f.read().split()[0] == str(number):
                        return
            except (OSError, IndexError):
                pass
        time.sleep(0.01)
    if number is None:
        time.sleep(1)


def wait_until_held(tracer, number, timeout=10):
    """Waits until the program traced by `tracer` is held back in the
    system call `number`, or, where that cannot be seen, for a while."""
    def children():
        try:
            with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
                return [f"/proc/{child}" for child in f.read().split()]
        except OSError:
            return []
    wait_until_in(children, number, timeout)


def watch_pipe(path):
    """Starts a writer on the named pipe `path` that waits for anything to
    open it for reading. Returns a function that says whether anything did,
    and then lets the writer go."""
    opened = []
    writer = threading.Thread(target=lambda: opened.append(os.open(path, os.O_WRONLY)))
    writer.start()
    wait_until_in(lambda: [f"/proc/self/task/{writer.native_id}"], OPENAT, 5)

    def was_opened():
        writer.join(0.5)
        seen = bool(opened)
        if not seen:
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            writer.join()
            os.close(reader)
        os.close(opened[0])
        return seen
    return was_opened


def as_user(code, cwd, uid=NOBODY):
    """Runs the Python `code` in `cwd` as the user `uid`."""
    subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                    sys.executable, "-c", code], cwd=cwd, check=True)


def group_others(check, top):
    """Another program changes the file while a run is held back before its
    rename: the run leaves the change as it is and says so."""
    def append(scene):
        with open(scene.path, "ab") as f:
            f.write(b"appended meanwhile\r\n")
        return LARGE + b"appended meanwhile\r\n"

    def save(scene):
        # An editor writes a new file and renames it over the old one.
        saved = SMALL + b"saved meanwhile\r\n"
        Scene.write(scene.path + ".new", saved, 0o644)
        os.rename(scene.path + ".new", scene.path)
        return saved

    def rewrite_in_place(scene):
        with open(scene.path, "r+b") as f:
            f.write(b"X")
        return b"X" + LARGE[1:]

    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    for case, change in (("another writer appends", append), ("an editor saves", save),
                         ("a byte rewritten in place", rewrite_in_place)):
        scene = Scene(top, case.replace(" ", "-"), LARGE)
        p = start(held_back("fsync", 5) + [check.program], scene.cwd, env=env)
        wait_until_held(p, FSYNC)
        expected = change(scene)
        out, err = p.communicate()
        finish(check, case, scene, expected, p.returncode, out, err, 1, "original", CHANGED)


def group_race(check, top):
    """As root in a directory that is sticky and writable by all, against a
    user who flips taglines.mr, or the working directory, while the run is
    held back before its rename: root's lines never reach a file the user
    can read, and the user's never reach root's file."""
    if os.geteuid() != 0:
        print("race: skipped: only root can run the program against another user")
        return
    os.chmod(top, 0o755)
    vault = os.path.join(top, "root-only")
    os.mkdir(vault, 0o700)
    secret = os.path.join(vault, "secret.mr")
    marker = b"root only " + b"r" * 60
    root_lines = marker + b"\r\n" + tagline_file(3, 30, 4, 100)
    Scene.write(secret, root_lines, 0o600)
    user_lines = b"user text " + b"u" * 60 + b"\r\n" + SMALL
    user_file = f"open('mine.mr', 'wb').write({user_lines!r})"
    link_to_secret = f"import os; os.symlink({secret!r}, 'link'); os.rename('link', 'taglines.mr')"
    cases = [
        # name, the user's setup, the user's flip, directory the run is in,
        # where the file ends up, status, its state, stdout ending, stderr
        ("a link at the read, the user's file at the rename",
         user_file + f"; import os; os.symlink({secret!r}, 'taglines.mr')",
         "import os; os.rename('mine.mr', 'taglines.mr')", "", "taglines.mr",
         1, "original", CANNOT_OPEN, check.name + b": taglines.mr: Permission denied\n"),
        ("the user's file at the read, a link at the rename",
         user_file + "; import os; os.rename('mine.mr', 'taglines.mr')",
         link_to_secret, "", None, 1, None, CHANGED, b""),
        ("the working directory replaced by one with a link",
         "import os; os.mkdir('home'); os.chdir('home'); " + user_file +
         "; os.rename('mine.mr', 'taglines.mr')",
         "import os; os.rename('home', 'home.old'); os.mkdir('home'); os.chdir('home'); " +
         link_to_secret.replace("import os; ", ""),
         "home", "home.old/taglines.mr", 0, "scrambled", None, b""),
    ]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    for i, (case, setup, flip, cwd, result, status, state, ending, error) in enumerate(cases):
        sticky = os.path.join(top, f"race{i}")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        as_user(setup, sticky)
        place = os.path.join(sticky, cwd)
        p = start(held_back("fsync", 5) + [check.program], place, env=env)
        wait_until_held(p, FSYNC, timeout=3)
        as_user(flip, sticky)
        out, err = p.communicate()
        scene = types.SimpleNamespace(cwd=place, data=place,
                                      path=os.path.join(sticky, result) if result else secret)
        finish(check, case, scene, user_lines if result else root_lines, p.returncode, out,
               err, status, state, ending, error)
        if open(secret, "rb").read() != root_lines or os.listdir(vault) != ["secret.mr"]:
            check.fail(case, "root's file or its directory changed")
        st = os.stat(secret)
        if (st.st_uid, st.st_mode & 0o7777) != (0, 0o600):
            check.fail(case, "root's file has another owner or mode")
        for d, _, names in os.walk(sticky):
            for n in names:
                path = os.path.join(d, n)
                if os.path.isfile(path) and not os.path.islink(path) and \
                        marker in open(path, "rb").read():
                    check.fail(case, f"root's lines are in {path}")
        for d, _, _ in os.walk(sticky):
            if temporaries(d):
                check.fail(case, f"left {temporaries(d)}")


def group_swap(check, top):
    """As root on a user's file in a directory that is sticky and writable
    by all, hers or root's, against the user who replaces or rewrites the
    new file, even in place, while the run is held back at its rename: root
    never says it scrambled the file, and leaves nothing of its own behind."""
    if os.geteuid() != 0:
        print("swap: skipped: only root can run the program against another user")
        return
    os.chmod(top, 0o755)
    find = ("import os; t = [n for n in os.listdir('.') "
            "if n.startswith('.taglines.mr.veko-')][0]; ")
    swaps = [
        ("replaced by her file", find + "open('mine', 'wb').write(b'hers\\r\\n'); "
         "os.rename('mine', t)"),
        ("replaced by a link", find + "os.symlink('/etc/passwd', 'l'); os.rename('l', t)"),
        ("added to", find + "f = open(t, 'ab'); f.write(b'hers\\r\\n'); f.close()"),
        ("rewritten in place", find + "f = open(t, 'r+b'); "
         "f.write(b'h' * os.path.getsize(t)); f.close()"),
    ]
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    cases = [(s, o, n) for s in swaps for o in (NOBODY, 0) for n in (False, True)]
    for i, ((swap, code), owner, named) in enumerate(cases):
        whose = "her" if owner else "root's"
        case = (f"the new file{' named from the start' if named else ''} {swap}, "
                f"in {whose} sticky directory")
        sticky = os.path.join(top, f"swap{i}")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        give_to(sticky, owner)
        as_user(f"open('taglines.mr', 'wb').write({SMALL!r})", sticky)
        extra = []
        if named:
            scene = types.SimpleNamespace(cwd=sticky, path=os.path.join(sticky, "taglines.mr"))
            extra = named_temporary(check, case, scene, SMALL, env)
            if extra is None:
                continue
        p = start(held_back(RENAMES, 3) + extra + [check.program], sticky, env=env)
        wait_until_held(p, RENAMEAT)
        as_user(code, sticky)
        out, err = p.communicate()
        if p.returncode != 1 or not out.endswith(CHANGED) or SCRAMBLED in out:
            check.fail(case, f"status {p.returncode}, output ending {out[-100:]!r}")
        for n in os.listdir(sticky):
            st = os.lstat(os.path.join(sticky, n))
            if st.st_uid == 0:
                check.fail(case, f"left root's {n}")


def group_turns(check, top):
    """Runs at the same time take turns: each that says it scrambled the
    file has left its brand. A run that cannot have its turn says so."""
    scene = Scene(top, "turns", LARGE)
    for round in range(3):
        runs_at_once(check, scene, 20, f"20 runs at once, round {round + 1}")
    case = "another run holds the file throughout"
    before = open(scene.path, "rb").read()
    with open(scene.path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        started = time.monotonic()
        code, out, err = run([check.program], scene.cwd)
        waited = time.monotonic() - started
    finish(check, case, scene, before, code, out, err, 1, "original", WAITING + IN_USE, b"")
    print(f"  {os.path.basename(check.program)}: gave up on a held file after {waited:.1f} s")

    # The wait is shown while the run waits, and an interrupt then leaves
    # what was shown as it was.
    case = "an interrupt while the run waits"
    with open(scene.path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        p = start([check.program], scene.cwd)
        shown = b""
        while not shown.endswith(WAITING):
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            shown += chunk
        p.send_signal(signal.SIGINT)
        out, err = p.communicate()
    if not shown.endswith(WAITING):
        check.fail(case, f"shown while it waits: {shown[-160:]!r}")
    finish(check, case, scene, before, p.returncode, shown + out, err,
           -signal.SIGINT, "original", WAITING, b"")

    # A run that finds the new file under the name while the run that put
    # it there still looks at it waits for that run, which then says it
    # scrambled the file.
    case = "a run that comes just after the rename of another"
    before = open(scene.path, "rb").read()
    renamed_from = os.stat(scene.path).st_ino
    # LeakSanitizer cannot run under strace.
    first = start(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=fsync",
                   "-e", "inject=fsync:delay_enter=1500000:when=2", check.program],
                  scene.cwd, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
    deadline = time.monotonic() + 10
    while os.stat(scene.path).st_ino == renamed_from and time.monotonic() < deadline:
        time.sleep(0.01)
    code, out, _ = run([check.program], scene.cwd)
    first_out, _ = first.communicate()
    state, branded = check.state(open(scene.path, "rb").read(), before)
    if (first.returncode, code) != (0, 0) or SCRAMBLED not in first_out \
            or SCRAMBLED not in out or (state, branded) != ("scrambled", 2):
        check.fail(case, f"statuses {first.returncode} and {code}, the file {state} "
                         f"with {branded} new brands; the first said {first_out[-120:]!r}")


def group_attributes(check, top):
    """The new file has the old one's ACL and extended attributes, and no
    others; an attribute that cannot be copied keeps the old file."""
    def acl(s):
        os.chmod(s.path, 0o640)
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:rw,m::r", s.path], check=True)
        os.setxattr(s.path, "user.note", b"kept\0with a zero")

    def group_below_mask(s):
        # The owning group has less than the mask lets the named user have.
        os.chmod(s.path, 0o600)
        subprocess.run(["setfacl", "-m", f"g::-,u:{NOBODY}:rw,m::rw", s.path], check=True)

    def directory_default(s):
        subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", s.cwd], check=True)

    if shutil.which("setfacl") is None:
        print("attributes: skipped: setfacl (package acl) is not installed")
        return
    try:
        probe = os.path.join(top, "probe")
        open(probe, "wb").close()
        os.setxattr(probe, "user.probe", b"1")
    except OSError as e:
        print(f"attributes: skipped: no user attributes here ({e.strerror})")
        return
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    cases = [
        ("an ACL entry and a user attribute are kept", acl, None, 0, "scrambled", None),
        ("the directory's default ACL is not added", directory_default, None, 0,
         "scrambled", None),
        ("the group keeps less than the ACL's mask", group_below_mask, None, 0,
         "scrambled", None),
        ("an attribute that cannot be copied", acl, "inject=fsetxattr:error=EPERM:when=1",
         1, "original", cannot_rewrite(b"the file's extended attribute system.posix_acl_access "
                                       b"cannot be copied: Operation not permitted")),
    ]
    for i, (case, setup, inject, status, state, ending) in enumerate(cases):
        scene = Scene(top, f"attributes{i}", SMALL)
        setup(scene)
        before = (attributes(scene.path), os.stat(scene.path).st_mode)
        trace = ["strace", "-f", "-qq", "-o", os.devnull, "-e", inject] if inject else []
        code, out, err = run(trace + [check.program], scene.cwd, env=env)
        finish(check, case, scene, SMALL, code, out, err, status, state, ending)
        after = (attributes(scene.path), os.stat(scene.path).st_mode)
        if after != before:
            check.fail(case, f"attributes and mode {after}, expected {before}")


# A file capability, cap_net_raw in effect, as the kernel keeps it.
CAPABILITY = (0x02000001).to_bytes(4, "little") + (1 << 13).to_bytes(4, "little") + bytes(12)
OUT_OF_MEMORY = b"\n  Error allocating memory!\n" + NOT_SCRAMBLED
TOO_MANY = b"\nYou have more than 2000 taglines!\nI can't handle it!\n"


def attributes(path):
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError as e:
        if e.errno != errno.EOPNOTSUPP:
            raise
        names = []
    return {n: os.getxattr(path, n, follow_symlinks=False) for n in names}


def can(action):
    """Whether `action` works here; or the reason it does not."""
    try:
        action()
        return True
    except OSError as e:
        return e.strerror
    except subprocess.CalledProcessError as e:
        said = e.stderr.decode(errors="replace").strip().splitlines()
        return said[-1] if said else f"{e.cmd[0]} failed"


def chattr(flags, path):
    subprocess.run(["chattr", flags, path], check=True, capture_output=True)


def make_sparse(path, before, after):
    """Makes `path` `before`, a hole of 1 TiB and `after`."""
    with open(path, "wb") as f:
        f.write(before)
        f.truncate(len(before) + (1 << 40))
        f.seek(0, os.SEEK_END)
        f.write(after)


def keeping_cases(check, top, nobody, label=""):
    """What a run keeps of the file and what it refuses, on the file system
    that holds `top`: set-id bits, capabilities and other attributes kept,
    a group that cannot be kept, files and directories whose flags forbid
    replacing the file, and a sparse file too large for memory. `nobody`
    is the command that runs the program as an ordinary user. Cases the
    file system or the user cannot set up are skipped, saying why."""
    root = os.geteuid() == 0
    if shutil.which("chattr") is None:
        check.fail(label + "flags", "chattr (package e2fsprogs) is not installed")
    can(lambda: os.chmod(top, 0o755))
    me = [check.program]
    probe = os.path.join(top, "probe")
    os.mkdir(probe)
    open(os.path.join(probe, "f"), "wb").close()
    features = {
        "root": True if root else "not run as root",
        "acl": shutil.which("setfacl") is not None and can(lambda: subprocess.run(
            ["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", probe], check=True,
            capture_output=True)),
        "trusted": root and can(lambda: os.setxattr(os.path.join(probe, "f"), "trusted.x",
                                                    b"1")),
        "capability": root and can(lambda: os.setxattr(os.path.join(probe, "f"),
                                                       "security.capability", CAPABILITY)),
        "flags": can(lambda: (chattr("+a", probe), chattr("-a", probe))),
        "sparse": can(lambda: make_sparse(os.path.join(probe, "f"), b"x", b"x")),
        "modes": can(lambda: os.chmod(os.path.join(probe, "f"), 0o604)),
        "owners": root and can(lambda: os.chown(os.path.join(probe, "f"), NOBODY, STAFF)),
    }
    shutil.rmtree(probe)

    def hers(mode, group=NOBODY):
        def setup(s):
            os.chown(s.cwd, NOBODY, NOBODY)
            os.chown(s.path, NOBODY, group)
            os.chmod(s.path, mode)
        return setup

    def with_capability(setup):
        def both(s):
            setup(s)
            os.setxattr(s.path, "security.capability", CAPABILITY)
        return both

    def trusted(s):
        hers(0o644)(s)
        os.setxattr(s.path, "trusted.x", b"root's")

    def flagged(flags, on_directory):
        def setup(s):
            chattr(flags, s.cwd if on_directory else s.path)
        return setup

    def sparse(before, after):
        return lambda s: make_sparse(s.path, before, after)

    def default_acl(s):
        subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", s.cwd], check=True)

    refused = lambda why: (1, "original", cannot_rewrite(why))
    many = b"".join(b"tagline %d\r\n" % i for i in range(2001))
    cases = [
        # name, what it needs, setup, command, status, state, stdout ending,
        # the group the file ends with if not its own
        ("a plain run keeps the mode", ["modes"], lambda s: os.chmod(s.path, 0o604), me, 0,
         "scrambled", None, None),
        ("the owner keeps set-id bits", ["owners"], hers(0o6755), nobody, 0, "scrambled",
         None, None),
        ("root keeps capabilities", ["capability"], with_capability(lambda s: None), me,
         0, "scrambled", None, None),
        ("root keeps another user's set-id bits and capabilities", ["capability"],
         with_capability(hers(0o6755)), me, 0, "scrambled", None, None),
        ("capabilities the owner may not set", ["capability"],
         with_capability(hers(0o755)), nobody,
         *refused(b"the file's extended attribute security.capability cannot be copied: "
                  b"Operation not permitted"), None),
        ("root keeps a trusted attribute", ["trusted"], trusted, me, 0, "scrambled", None,
         None),
        ("a trusted attribute the owner cannot see", ["trusted"], trusted, nobody, 0,
         "scrambled", None, "any"),
        ("the directory's default ACL is not added", ["acl"], default_acl, me, 0,
         "scrambled", None, None),
        ("another group, readable by all", ["owners"], hers(0o644, STAFF), nobody, 0,
         "scrambled", None, NOBODY),
        ("another group, the owner's alone", ["owners"], hers(0o600, STAFF), nobody, 0,
         "scrambled", None, NOBODY),
        ("another group that may read", ["owners"], hers(0o640, STAFF), nobody,
         *refused(b"The file's group is not one of the user's"), None),
        ("another group, shut out of what others may do", ["owners"], hers(0o604, STAFF),
         nobody, *refused(b"The file's group is not one of the user's"), None),
        ("another group, set-group-ID", ["owners"], hers(0o2644, STAFF), nobody,
         *refused(b"The file's group is not one of the user's"), None),
        ("an append-only directory", ["flags"], flagged("+a", True), me,
         *refused(b"the file's directory is append-only (chattr +a)"), None),
        ("an immutable directory", ["flags"], flagged("+i", True), me,
         *refused(b"the file's directory is immutable (chattr +i)"), None),
        ("an append-only file", ["flags"], flagged("+a", False), me,
         *refused(b"the file is append-only (chattr +a)"), None),
        ("an immutable file", ["flags"], flagged("+i", False), me,
         *refused(b"the file is immutable (chattr +i)"), None),
        ("a plain run", [], None, me, 0, "scrambled", None, None),
        ("a sparse file of 1 TiB", ["sparse"], sparse(SMALL, SMALL), me, 1, "original",
         OUT_OF_MEMORY, None),
        ("a sparse file of 1 TiB and too many taglines", ["sparse"], sparse(b"", many), me,
         1, "original", TOO_MANY, None),
    ]
    # A file too large for memory is refused, not a failed allocation
    # reported by the sanitizers.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1")
    for i, (case, needs, setup, cmd, status, state, ending, group) in enumerate(cases):
        case = label + case
        lacking = [f"{n}: {features[n]}" for n in needs if features[n] is not True]
        if lacking:
            print(f"  {case}: skipped ({'; '.join(lacking)})")
            continue
        scene = Scene(top, f"keeping{i}", SMALL)
        if setup:
            setup(scene)
        st = os.stat(scene.path)
        before = (st.st_mode, st.st_uid, st.st_gid if group is None else group,
                  attributes(scene.path))
        content = open(scene.path, "rb").read() if st.st_size < (1 << 20) else None
        p = start(cmd, scene.cwd, env=env)
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            check.fail(case, "still at work after two minutes")
        for path in (scene.cwd, scene.path):
            subprocess.run(["chattr", "-a", "-i", path], capture_output=True)
        if content is None:
            if p.returncode != status or not out.endswith(ending) or temporaries(scene.cwd):
                check.fail(case, f"status {p.returncode}, output ending {out[-80:]!r}")
            continue
        finish(check, case, scene, content, p.returncode, out, err, status, state, ending)
        st = os.stat(scene.path)
        after = (st.st_mode, st.st_uid, st.st_gid, attributes(scene.path))
        if group == "any":
            after, before = after[:2], before[:2]
        if after != before:
            check.fail(case, f"mode, owner, group and attributes {after}, expected {before}")


def group_keeping(check, top):
    keeping_cases(check, top, as_nobody(check, top))


def group_filesystems(check, top):
    """The cases of what a run keeps and refuses, and runs side by side, on
    other kinds of file system: ext4, XFS and btrfs on loop images, tmpfs,
    and vfat through FUSE. A kind the kernel will not mount here is
    skipped, saying why; a missing tool fails."""
    if os.geteuid() != 0:
        print("filesystems: skipped: only root can mount file systems")
        return
    kinds = [
        # name, the command that makes it in an image, the mount command
        ("ext4", ["mkfs.ext4", "-q", "-F"], ["mount", "-o", "loop"]),
        ("XFS", ["mkfs.xfs", "-q", "-f"], ["mount", "-o", "loop"]),
        ("btrfs", ["mkfs.btrfs", "-q", "-f"], ["mount", "-o", "loop"]),
        ("tmpfs", None, ["mount", "-t", "tmpfs", "tmpfs"]),
        ("vfat through FUSE", ["mkfs.vfat"], ["fusefat", "-o", "rw+,allow_other"]),
    ]
    os.chmod(top, 0o755)
    nobody = as_nobody(check, top)
    for kind, make, mount in kinds:
        tools = [t for t in (make or [])[:1] + mount[:1] if shutil.which(t) is None]
        if tools:
            check.fail(kind, f"{', '.join(tools)} is not installed")
            continue
        where = os.path.join(top, kind.split()[0])
        os.mkdir(where)
        source = []
        if make:
            image = where + ".img"
            with open(image, "wb") as f:
                f.truncate(320 << 20)
            subprocess.run(make + [image], check=True, capture_output=True)
            source = [image]
        mounted = subprocess.run(mount + source + [where], capture_output=True)
        if mounted.returncode != 0:
            why = mounted.stderr.decode(errors="replace").strip().splitlines()
            print(f"filesystems: {kind}: skipped: the mount was refused: "
                  f"{why[-1] if why else mounted.returncode}")
            continue
        try:
            keeping_cases(check, where, nobody, f"{kind}: ")
            runs_at_once(check, Scene(where, "together", LARGE), 8, f"{kind}: 8 runs at once")
        finally:
            for d, _, _ in os.walk(where):
                subprocess.run(["chattr", "-a", "-i", d], capture_output=True)
            subprocess.run(["umount", where], check=True)


def runs_at_once(check, scene, count, case):
    """Runs the program `count` times at once on `scene`: each run that
    says it scrambled the file has left its brand, and one that cannot have
    its turn says so."""
    before = open(scene.path, "rb").read()
    runs = [start([check.program], scene.cwd) for _ in range(count)]
    results = [(p.communicate(), p.returncode) for p in runs]
    state, branded = check.state(open(scene.path, "rb").read(), before)
    scrambled = sum(SCRAMBLED in out for (out, _), _ in results)
    if state != "scrambled" or branded != scrambled:
        check.fail(case, f"the file is {state} with {branded} new brands, "
                   f"{scrambled} runs said they scrambled it")
    for (out, err), code in results:
        if not ((code == 0 and SCRAMBLED in out) or (code == 1 and out.endswith(IN_USE))):
            check.fail(case, f"status {code}, output ending {out[-80:]!r}")
        if err:
            check.fail(case, f"standard error {err!r}")
    if temporaries(scene.cwd):
        check.fail(case, f"left {temporaries(scene.cwd)}")


def rule_signals():
    sigs = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
            signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
            signal.SIGIO, signal.SIGSYS, signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS,
            signal.SIGILL, signal.SIGFPE]
    sigs += [getattr(signal, n) for n in ("SIGPWR", "SIGSTKFLT") if hasattr(signal, n)]
    low, high = signal.SIGRTMIN, signal.SIGRTMAX
    return sigs + sorted({low, low + 1, (low + high) // 2, high})


def named_temporary(check, case, scene, content, env):
    """strace options under which the file system has no unnamed files, so
    that the new file is named from the start."""
    hit = find_call(check, case, scene, content, "openat", re.compile(r"O_TMPFILE"), 1, env)
    return None if hit is None else ["-e", f"inject=openat:error=EOPNOTSUPP:when={hit[1]}"]


def group_signals(check, top):
    """Every signal that ends the program, sent while it writes the new
    file, named or not, leaves the old one whole and no new one; and ends
    the program as it would have. One ignored from the start stays
    ignored."""
    env = QUIET_SANITIZERS
    temp = re.compile(r"\.taglines\.mr" + TEMPORARY + r"|/#\d+>\(deleted\)")
    cases = [(sig, named, ()) for named in (False, True) for sig in rule_signals()]
    cases += [(sig, False, (sig,)) for sig in (signal.SIGUSR1, signal.SIGALRM, signal.SIGTERM)]
    for i, (sig, named, ignore) in enumerate(cases):
        case = (f"{signal.Signals(sig).name if sig < signal.SIGRTMIN else f'SIGRTMIN+{sig - signal.SIGRTMIN}'}"
                f" while writing{' a named file' if named else ''}{' ignored' if ignore else ''}")
        scene = Scene(top, f"signal{i}", LARGE)
        extra = []
        if named:
            extra = named_temporary(check, case, scene, LARGE, env)
            if extra is None:
                continue
        result = run_injected(check, case, scene, LARGE, "writev", temp, 2,
                              f"signal={int(sig)}", env, extra, child_setup(ignore=ignore))
        if result is None:
            continue
        code, out, err = result
        finish(check, case, scene, LARGE, code, out, err, 0 if ignore else -sig,
               "scrambled" if ignore else "original")


def group_leftovers(check, top):
    """A run killed outright leaves no new file that the next run does not
    clear away; that run removes only what is stale and belongs to the
    file, never what another run is writing or what is not its own."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    temp = re.compile(r"\.taglines\.mr" + TEMPORARY + r"|/#\d+>\(deleted\)")
    for named in (False, True):
        case = f"SIGKILL while writing{' a named file' if named else ''}, then a run"
        scene = Scene(top, f"leftover-{named}", LARGE)
        extra = named_temporary(check, case, scene, LARGE, env) if named else []
        result = extra is not None and run_injected(
            check, case, scene, LARGE, "writev", temp, 2, "signal=SIGKILL", env, extra)
        if not result:
            continue
        code, out, err = result
        left = temporaries(scene.cwd)
        if code != -signal.SIGKILL or len(left) != (1 if named else 0):
            check.fail(case, f"status {code}, left {left}")
        code, out, err = run([check.program], scene.cwd, env=env)
        finish(check, case, scene, LARGE, code, out, err, 0, "scrambled")

    case = "what the next run leaves alone"
    scene = Scene(top, "leftover-others", SMALL)
    d = scene.cwd

    def make(name, content=b"stale"):
        Scene.write(os.path.join(d, name), content, 0o600)

    make(".taglines.mr.veko-stal12")
    make(".taglines.mr.veko-lockd1")
    make(".taglines.mr.veko-2links")
    os.link(os.path.join(d, ".taglines.mr.veko-2links"), os.path.join(d, "other-name"))
    os.symlink("taglines.mr", os.path.join(d, ".taglines.mr.veko-alink1"))
    make(".taglines.mr.veko-short")
    make(".other.mr.veko-abcdef")
    os.mkdir(os.path.join(d, ".taglines.mr.veko-adir01"))
    # The user's own backups, and what looks like another program's
    # temporary file.
    for name in (".taglines.mr.20241225", ".taglines.mr.backup01", ".taglines.mr.stale123",
                 ".taglines.mr.veko-", "taglines.mr.veko-abcdef"):
        make(name, SMALL)
    keep = set(os.listdir(d)) - {".taglines.mr.veko-stal12"}
    if os.geteuid() == 0:
        # Even the file's owner's is not the running user's.
        make(".taglines.mr.veko-nobody")
        os.chown(os.path.join(d, ".taglines.mr.veko-nobody"), NOBODY, NOBODY)
        keep.add(".taglines.mr.veko-nobody")
    with open(os.path.join(d, ".taglines.mr.veko-lockd1"), "rb") as locked:
        fcntl.flock(locked, fcntl.LOCK_EX)
        code, out, err = run([check.program], d, env=env)
    if code != 0 or SCRAMBLED not in out:
        check.fail(case, f"status {code}")
    if set(os.listdir(d)) != keep:
        check.fail(case, f"left {sorted(os.listdir(d))}, expected {sorted(keep)}")
    if os.readlink(os.path.join(d, ".taglines.mr.veko-alink1")) != "taglines.mr":
        check.fail(case, "the link changed")
    for name in keep - {"taglines.mr", "other-name"}:
        path = os.path.join(d, name)
        if os.path.isfile(path) and not os.path.islink(path) and \
                open(path, "rb").read() not in (b"stale", SMALL):
            check.fail(case, f"{name} changed")

    if os.geteuid() != 0:
        print("leftovers: planted files skipped: only root can run the program against "
              "another user")
        return
    # A user's tagline file is a link to her own file in a directory that
    # is sticky and writable by all, where root keeps a file whose name
    # looks like a temporary one.
    case = "root's files beside a user's file are left alone"
    os.chmod(top, 0o755)
    shared = os.path.join(top, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    home = os.path.join(top, "home")
    os.mkdir(home)
    give_to(home, NOBODY)
    cfg = os.path.join(shared, "cfg")
    Scene.write(cfg, SMALL, 0o644)
    give_to(cfg, NOBODY)
    roots = [os.path.join(shared, n) for n in (".cfg.settings", ".cfg.veko-ab")]
    for path in roots:
        Scene.write(path, b"root's own", 0o600)
    hers = os.path.join(shared, ".cfg.veko-abc123")
    Scene.write(hers, b"hers", 0o600)
    give_to(hers, NOBODY)
    as_user(f"import os; os.symlink({cfg!r}, 'taglines.mr')", home)
    code, out, err = run([check.program], home, env=env)
    if sorted(os.listdir(shared)) != sorted(["cfg", ".cfg.settings", ".cfg.veko-ab",
                                             ".cfg.veko-abc123"]):
        check.fail(case, f"the directory holds {sorted(os.listdir(shared))}")
    scene = types.SimpleNamespace(cwd=home, data=home, path=cfg)
    finish(check, case, scene, SMALL, code, out, err, 0, "scrambled")


def group_opening(check, top):
    """A file that is there but cannot be opened gets the usual refusal, and
    the system's reason on standard error. Another user's link is followed
    only to that user's own file, and nothing but a regular file is opened:
    a named pipe behind a link is never opened."""
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    prefix = check.name + b": taglines.mr: "
    root = os.geteuid() == 0
    me = os.geteuid()

    def no_file(s):
        os.remove(s.path)

    def pipe(owner, link_owner):
        """taglines.mr a link of `link_owner` to a named pipe of `owner`."""
        def setup(s):
            os.remove(s.path)
            s.path = os.path.join(s.cwd, "pipe")
            os.mkfifo(s.path)
            give_to(s.path, owner)
            os.symlink("pipe", os.path.join(s.cwd, "taglines.mr"))
            give_to(os.path.join(s.cwd, "taglines.mr"), link_owner)
            return watch_pipe(s.path)
        return setup

    def strangers_directory(s):
        # taglines.mr leads through d, another user's link to root's
        # directory.
        s.link_elsewhere(SMALL, 1)
        os.remove(os.path.join(s.cwd, "taglines.mr"))
        os.symlink(os.path.relpath(s.data, s.cwd), os.path.join(s.cwd, "d"))
        give_to(os.path.join(s.cwd, "d"), NOBODY)
        os.symlink("d/real.mr", os.path.join(s.cwd, "taglines.mr"))

    def upper_case_name(s):
        # The exact name is missing, so the directory is listed.
        upper = os.path.join(s.cwd, "TAGLINES.MR")
        os.rename(s.path, upper)
        s.path = upper

    def unsearchable_directory(s):
        os.chown(s.cwd, NOBODY, NOBODY)
        os.chmod(s.cwd, 0o666)

    refused = (1, "original", CANNOT_OPEN, prefix + b"Permission denied\n")
    cases = [
        # name, setup, where opening fails with EMFILE (the tagline file, or
        # the directory where it is looked for), command, status, state,
        # stdout ending, stderr
        ("no file", no_file, None, [check.program], 1, "no file", CANNOT_OPEN, b""),
        ("too many open files", None, "file", [check.program], 1, "original",
         CANNOT_OPEN, prefix + b"Too many open files\n"),
        ("a link to a named pipe", pipe(me, me), None, [check.program], 1, "no file",
         cannot_read(b"Not a regular file"), b""),
        ("too many open files to list the directory", upper_case_name, "directory",
         [check.program], 1, "original", CANNOT_OPEN, prefix + b"Too many open files\n"),
    ]
    if root:
        os.chmod(top, 0o755)
        cases += [
            ("a file the user may not read", None, None, as_nobody(check, top), *refused),
            ("a directory the user may not search", unsearchable_directory, None,
             as_nobody(check, top), *refused),
            ("another user's link to root's file", lambda s: s.link_elsewhere(SMALL, 1, {0}),
             None, [check.program], *refused),
            ("a chain with another user's link in it",
             lambda s: s.link_elsewhere(SMALL, 3, {1}), None, [check.program], *refused),
            ("another user's link to a directory on the way", strangers_directory, None,
             [check.program], *refused),
            ("another user's link to root's named pipe", pipe(0, NOBODY), None,
             [check.program], 1, "no file", CANNOT_OPEN, prefix + b"Permission denied\n"),
            ("another user's link to their own named pipe", pipe(NOBODY, NOBODY), None,
             [check.program], 1, "no file", cannot_read(b"Not a regular file"), b""),
        ]
    for i, (case, setup, fault, cmd, status, state, ending, error) in enumerate(cases):
        scene = Scene(top, f"opening{i}", SMALL, 0o600)
        opened = setup(scene) if setup else None
        if fault:
            # The program opens the name relative to its directory, and
            # lists the directory through a descriptor of it.
            path = "taglines.mr" if fault == "file" else scene.cwd
            cmd = ["strace", "-f", "-qq", "-o", os.devnull, "-P", path,
                   "-e", "inject=openat:error=EMFILE:when=1"] + cmd
        code, out, err = run(cmd, scene.cwd, env=env)
        # strace says how it took the path.
        err = re.sub(rb"(?m)^strace: .*\n", b"", err)
        finish(check, case, scene, SMALL, code, out, err, status, state, ending, error)
        if opened and opened():
            check.fail(case, "the named pipe was opened")


GROUPS = {"injected": group_injected, "cursor": group_cursor, "files": group_files, "output": group_output,
          "together": group_together, "kills": group_kills, "others": group_others,
          "race": group_race, "swap": group_swap, "turns": group_turns, "attributes": group_attributes, "keeping": group_keeping,
          "filesystems": group_filesystems,
          "signals": group_signals, "leftovers": group_leftovers, "opening": group_opening}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("group", choices=GROUPS)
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
            GROUPS[args.group](check, top)
        finally:
            for d, _, _ in os.walk(top):
                os.chmod(d, 0o755)
            shutil.rmtree(top)
        failures += check.failures
    print(f"{args.group}: {'FAILED' if failures else 'all faults survived'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
