#!/usr/bin/env python3
"""What a run shows when showing fails or a signal cuts it short: standard
outputs that cannot be written, and the terminal's cursor after a signal."""

import fcntl
import os
import selectors
import signal
import subprocess
import termios
from dataclasses import dataclass

from harness import (LARGE, NO_LEAK_CHECK, SMALL, Expect, Ran, Scene,
                     child_setup, finish, main, run)
from injection import strace
from veko_programs import output_failed, terminal_leader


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


def run_on_terminal(cmd, cwd, env, terminal, master):
    """Runs `cmd` in `cwd` with the pseudo-terminal `terminal` as its
    controlling terminal; returns how it ran and every byte it wrote to
    the terminal, read from `master`."""
    setup = child_setup()

    def on_terminal():
        setup()
        fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)

    until_closed, close_to_end = os.pipe()
    leader = subprocess.Popen(terminal_leader(cmd, until_closed), cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True,
                              preexec_fn=on_terminal, env=env,
                              pass_fds=(until_closed,))
    os.close(until_closed)
    output = {leader.stdout: b"", leader.stderr: b""}
    with selectors.DefaultSelector() as waiting:
        for pipe in output:
            waiting.register(pipe, selectors.EVENT_READ)
        while waiting.get_map():
            for key, _ in waiting.select():
                chunk = os.read(key.fileobj.fileno(), 4096)
                if chunk:
                    output[key.fileobj] += chunk
                else:
                    waiting.unregister(key.fileobj)
    # The command has ended. A read that finds nothing first waits for what
    # the terminal is still passing on.
    os.set_blocking(master, False)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except BlockingIOError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(close_to_end)
    leader.wait()
    leader.stdout.close()
    leader.stderr.close()
    return Ran(leader.returncode, output[leader.stdout], output[leader.stderr]), shown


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
        env = dict(NO_LEAK_CHECK, TERM="xterm")
        # The first sync is the temporary file's.
        ran, shown = run_on_terminal(
            strace("-e", f"inject=fsync:signal={sig}:when=1", check.program),
            scene.cwd, env, terminal, master)
        os.close(terminal)
        os.close(master)
        finish(check, case, scene, SMALL, ran, Expect(-getattr(signal, sig), "original"))
        if hide not in shown or not shown.endswith(normal):
            check.fail(case, f"the terminal was sent {shown!r}")


if __name__ == "__main__":
    main({"output": group_output, "cursor": group_cursor})
