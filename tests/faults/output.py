#!/usr/bin/env python3
"""What a run shows when showing fails or a signal cuts it short: standard
outputs that cannot be written, and the terminal's cursor after a signal."""

import fcntl
import os
import signal
import subprocess
import termios
from dataclasses import dataclass

from harness import (LARGE, NO_LEAK_CHECK, SMALL, Expect, Scene, child_setup,
                     finish, main, run)
from veko_programs import output_failed


@dataclass(frozen=True)
class BrokenOutput:
    """A run by `command` with `stdout` as its standard output, which
    fails for the system's reason `why`."""
    name: str
    command: list
    stdout: object
    why: bytes


def group_output(check, top):
    r, w = os.pipe()
    os.close(r)
    cases = [
        BrokenOutput("a full device", [check.program], open("/dev/full", "wb"),
                     b"No space left on device"),
        BrokenOutput("a closed descriptor", ["sh", "-c", 'exec "$0" >&-', check.program],
                     None, b"Bad file descriptor"),
        BrokenOutput("a closed pipe", [check.program], w, b"Broken pipe"),
    ]
    for i, case in enumerate(cases):
        scene = Scene(top, f"output{i}", LARGE)
        ran = run(case.command, scene.cwd, stdout=case.stdout)
        finish(check, case.name, scene, LARGE, ran,
               Expect(2, "scrambled", stderr=output_failed(check.name, case.why)))
    os.close(w)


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

        env = dict(NO_LEAK_CHECK, TERM="xterm")
        # The first sync is the temporary file's.
        ran = run(["strace", "-f", "-qq", "-o", os.devnull,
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
        finish(check, case, scene, SMALL, ran, Expect(-getattr(signal, sig), "original"))
        if hide not in shown or not shown.endswith(normal):
            check.fail(case, f"the terminal was sent {shown!r}")


if __name__ == "__main__":
    main({"output": group_output, "cursor": group_cursor})
