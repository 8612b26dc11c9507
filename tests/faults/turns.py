#!/usr/bin/env python3
"""Runs at the same time on one file: they take turns, each that says it
scrambled the file leaves its brand, and one that cannot have its turn
says so, also when another program holds the file."""

import fcntl
import os
import signal
import time

from harness import (LARGE, NO_LEAK_CHECK, Expect, Ran, Scene, ended, finish, main, run,
                     start, temporaries)
from injection import strace
from veko_programs import IN_USE, IN_USE_BY_PROGRAM, SCRAMBLED, SEARCHING, WAITING

WAITING_SHOWN = SEARCHING + WAITING


def runs_at_once(check, scene, count, case):
    """Runs the program `count` times at once on `scene`: each run that
    says it scrambled the file has left its brand, and one that cannot have
    its turn says so."""
    with open(scene.path, "rb") as f:
        before = f.read()
    runs = [start([check.program], scene.cwd) for _ in range(count)]
    results = [ended(p) for p in runs]
    with open(scene.path, "rb") as f:
        state, branded = check.state(f.read(), before)
    scrambled = sum(SCRAMBLED in ran.out for ran in results)
    if state != "scrambled" or branded != scrambled:
        check.fail(case, f"the file is {state} with {branded} new brands, "
                   f"{scrambled} runs said they scrambled it")
    for ran in results:
        if not ((ran.status == 0 and SCRAMBLED in ran.out) or
                (ran.status == 1 and ran.out.endswith(IN_USE))):
            check.fail(case, f"status {ran.status}, output ending {ran.out[-80:]!r}")
        if ran.err:
            check.fail(case, f"standard error {ran.err!r}")
    if temporaries(scene.cwd):
        check.fail(case, f"left {temporaries(scene.cwd)}")


def group_together(check, top):
    scene = Scene(top, "together", LARGE)
    runs = [start([check.program], scene.cwd) for _ in range(8)]
    results = [ended(p) for p in runs]
    with open(scene.path, "rb") as f:
        state, branded = check.state(f.read(), LARGE)
    # They take turns, so each leaves its brand.
    if state != "scrambled" or branded != len(runs):
        check.fail("runs side by side", f"the file is {state} with {branded} new brands")
    if any(ran.status != 0 or SCRAMBLED not in ran.out for ran in results):
        check.fail("runs side by side", f"statuses {[ran.status for ran in results]}")
    if temporaries(scene.cwd):
        check.fail("runs side by side", "left a temporary file")


def group_turns(check, top):
    """Runs at the same time take turns: each that says it scrambled the
    file has left its brand. A run that cannot have its turn says so."""
    scene = Scene(top, "turns", LARGE)
    for round in range(3):
        runs_at_once(check, scene, 20, f"20 runs at once, round {round + 1}")
    case = "another run holds the file throughout"
    with open(scene.path, "rb") as f:
        before = f.read()
    with open(scene.path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        started = time.monotonic()
        ran = run([check.program], scene.cwd)
        waited = time.monotonic() - started
    finish(check, case, scene, before, ran, Expect(1, "original", WAITING_SHOWN + IN_USE, b""))
    print(f"  {os.path.basename(check.program)}: gave up on a held file after {waited:.1f} s")

    # Another program that keeps the file open for writing is no other
    # run: the run says that program has it, and not that it waits for a
    # run to finish.
    case = "another program keeps the file open for writing throughout"
    with open(scene.path, "r+b"):
        ran = run([check.program], scene.cwd)
    finish(check, case, scene, before, ran, Expect(1, "original", IN_USE_BY_PROGRAM, b""))
    if WAITING in ran.out:
        check.fail(case, "it said it waits for another run")

    # The wait is shown while the run waits, and an interrupt then leaves
    # what was shown as it was.
    case = "an interrupt while the run waits"
    with open(scene.path, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        p = start([check.program], scene.cwd)
        shown = b""
        while not shown.endswith(WAITING_SHOWN):
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            shown += chunk
        p.send_signal(signal.SIGINT)
        ran = ended(p)
    if not shown.endswith(WAITING_SHOWN):
        check.fail(case, f"shown while it waits: {shown[-160:]!r}")
    finish(check, case, scene, before, Ran(ran.status, shown + ran.out, ran.err),
           Expect(-signal.SIGINT, "original", WAITING_SHOWN, b""))

    # A run that finds the new file under the name while the run that put
    # it there still looks at it waits for that run, which then says it
    # scrambled the file.
    case = "a run that comes just after the rename of another"
    with open(scene.path, "rb") as f:
        before = f.read()
    renamed_from = os.stat(scene.path).st_ino
    first = start(strace("-e", "trace=fsync",
                         "-e", "inject=fsync:delay_enter=1500000:when=2", check.program),
                  scene.cwd, env=NO_LEAK_CHECK)
    deadline = time.monotonic() + 10
    while os.stat(scene.path).st_ino == renamed_from and time.monotonic() < deadline:
        time.sleep(0.01)
    second = run([check.program], scene.cwd)
    first = ended(first)
    with open(scene.path, "rb") as f:
        state, branded = check.state(f.read(), before)
    if (first.status, second.status) != (0, 0) or SCRAMBLED not in first.out \
            or SCRAMBLED not in second.out or (state, branded) != ("scrambled", 2):
        check.fail(case, f"statuses {first.status} and {second.status}, the file {state} "
                         f"with {branded} new brands; the first said {first.out[-120:]!r}")


if __name__ == "__main__":
    main({"together": group_together, "turns": group_turns})
