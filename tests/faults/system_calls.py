#!/usr/bin/env python3
"""System calls that fail, or bring a signal, at each step of a run: the
write, sync, close and rename of the new file, the directory's sync, the
look at the tagline file once opened, and its reads."""

import signal
from dataclasses import dataclass

from harness import (LARGE, NO_LEAK_CHECK, Expect, Scene, child_setup, finish,
                     main, run)
from injection import RENAMES, run_injected, strace, temp_pattern
from veko_programs import cannot_read, cannot_rewrite, cannot_write


@dataclass(frozen=True)
class Injection:
    """A fault that strace puts into `calls` (one system call or several
    of one kind): into the `nth` (-1 the last) of the calls that strike
    `target` ("temp" the temporary file, "dir" its directory, "stdout",
    "opened" the tagline file once opened, or "data" its reads), as
    strace's `inject` says."""
    name: str
    calls: str
    target: str
    nth: int
    inject: str
    expect: Expect


def refused(ending):
    return Expect(1, "original", ending)


def ended_by(sig, state, killed=False):
    return Expect(-sig, state, killed=killed)


SCRAMBLED_ANYWAY = Expect(0, "scrambled")
INJECTED = [
    Injection("disk full at the first block", "writev", "temp", 1, "error=ENOSPC",
              refused(cannot_write(b"No space left on device"))),
    Injection("disk full at a later block", "writev", "temp", 3, "error=ENOSPC",
              refused(cannot_write(b"No space left on device"))),
    Injection("I/O error at the last block", "writev", "temp", -1, "error=EIO",
              refused(cannot_write(b"Input/output error"))),
    Injection("an interrupted write goes on", "writev", "temp", 2, "error=EINTR",
              SCRAMBLED_ANYWAY),
    Injection("sync fails", "fsync", "temp", 1, "error=EIO",
              refused(cannot_write(b"Input/output error"))),
    Injection("close fails", "close", "temp", 1, "error=EIO",
              refused(cannot_write(b"Input/output error"))),
    Injection("rename fails", RENAMES, "temp", 1, "error=EIO",
              refused(cannot_write(b"Input/output error"))),
    Injection("rename across devices", RENAMES, "temp", 1, "error=EXDEV",
              refused(cannot_write(b"Invalid cross-device link"))),
    Injection("no room for the temporary file", "openat", "temp", 1, "error=ENOSPC",
              refused(cannot_rewrite(b"No space left on device"))),
    Injection("permissions cannot be copied", "fchmod", "temp", 1, "error=EPERM",
              refused(cannot_rewrite(b"the file's mode 0644 cannot be kept: "
                                     b"Operation not permitted"))),
    Injection("directory sync fails after the rename", "fsync", "dir", 1, "error=EIO",
              SCRAMBLED_ANYWAY),
    # A network file system may not find a file that another run has just
    # replaced, once it is open.
    Injection("the file gone once its name is opened", "fstat,newfstatat", "opened", 1,
              "error=ENOENT", SCRAMBLED_ANYWAY),
    Injection("the file gone once it is opened", "fstat,newfstatat", "opened", 2,
              "error=ENOENT", SCRAMBLED_ANYWAY),
    Injection("the file gone once it is locked", "fstat,newfstatat", "opened", 3,
              "error=ENOENT", SCRAMBLED_ANYWAY),
    Injection("read error", "read", "data", 1, "error=EIO",
              refused(cannot_read(b"Input/output error"))),
    Injection("read error at the end of the file", "read", "data", 2, "error=EIO",
              refused(cannot_read(b"Input/output error"))),
    Injection("SIGTERM while showing the banner", "write", "stdout", 1, "signal=SIGTERM",
              ended_by(signal.SIGTERM, "original")),
    Injection("SIGTERM while writing", "writev", "temp", 2, "signal=SIGTERM",
              ended_by(signal.SIGTERM, "original")),
    Injection("SIGINT while syncing", "fsync", "temp", 1, "signal=SIGINT",
              ended_by(signal.SIGINT, "original")),
    Injection("SIGHUP while closing", "close", "temp", 1, "signal=SIGHUP",
              ended_by(signal.SIGHUP, "original")),
    Injection("SIGQUIT while writing", "writev", "temp", 1, "signal=SIGQUIT",
              ended_by(signal.SIGQUIT, "original")),
    Injection("SIGTERM at the rename waits for it", RENAMES, "temp", 1, "signal=SIGTERM",
              ended_by(signal.SIGTERM, "scrambled")),
    Injection("SIGKILL while writing", "writev", "temp", 2, "signal=SIGKILL",
              ended_by(signal.SIGKILL, "original", killed=True)),
    Injection("SIGKILL at the rename", RENAMES, "temp", 1, "signal=SIGKILL",
              ended_by(signal.SIGKILL, "original", killed=True)),
    Injection("SIGHUP ignored, as under nohup", "writev", "temp", 1, "signal=SIGHUP",
              SCRAMBLED_ANYWAY),
]


def group_injected(check, top):
    for i, case in enumerate(INJECTED):
        # Large enough to be written in several blocks.
        content = LARGE
        scene = Scene(top, f"inject{i}", content)
        setup = child_setup(ignore=(signal.SIGHUP,) if "nohup" in case.name else ())
        if case.target == "data":
            ran = run(strace("-P", scene.path,
                             "-e", f"inject={case.calls}:{case.inject}:when={case.nth}",
                             check.program), scene.cwd, env=NO_LEAK_CHECK, setup=setup)
        else:
            ran = run_injected(check, case.name, scene, content, case.calls,
                               temp_pattern(scene, case.target), case.nth, case.inject,
                               NO_LEAK_CHECK, setup=setup)
            if ran is None:
                continue
        finish(check, case.name, scene, content, ran, case.expect)


if __name__ == "__main__":
    main({"injected": group_injected})
