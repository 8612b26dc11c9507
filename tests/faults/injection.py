"""Faults put into a run by strace: a failure or a signal at one chosen
system call, found by its number in a first run, and a run held back at a
system call while something changes around it."""

import os
import re
import time

from harness import TEMPORARY, Scene, run, temporaries

RENAMES = "rename,renameat,renameat2"
# How many times a fault is tried before a case fails for want of striking
# the call it is meant for.
INJECTION_TRIES = 5

# The numbers of the system calls that a run is held back at.
# The numbers of system calls that tests wait for a program to be in; a
# rename is renameat, or renameat2 where the names are exchanged.
FSYNC = {"x86_64": (74,), "aarch64": (82,)}.get(os.uname().machine)
OPENAT = {"x86_64": (257,), "aarch64": (56,)}.get(os.uname().machine)
RENAMEAT = {"x86_64": (264, 316), "aarch64": (276,)}.get(os.uname().machine)


def temp_pattern(scene, target):
    """What marks the calls of `target` in a trace: "temp" calls on the
    temporary file, "dir" calls on its directory, "opened" calls on the
    tagline file once opened, and otherwise calls on standard output."""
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
    with open(log) as f:
        lines = f.read().splitlines()
    for line in lines:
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
    run(strace("-y", "-e", traced_set(calls, trace), *trace, check.program, log=log),
        scene.cwd, env=env)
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
    again. Returns how the run whose fault struck the call ended, or
    None."""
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
        result = run(strace("-y", "-e", traced_set(calls, trace), *trace,
                            "-e", f"inject={call}:{inject}:when={when}", check.program,
                            log=log),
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


def named_temporary(check, case, scene, content, env):
    """strace options under which the file system has no unnamed files, so
    that the new file is named from the start."""
    hit = find_call(check, case, scene, content, "openat", re.compile(r"O_TMPFILE"), 1, env)
    return None if hit is None else ["-e", f"inject=openat:error=EOPNOTSUPP:when={hit[1]}"]


def strace(*options, log=os.devnull):
    """The command line of strace with `options`, following every process
    of the run, quiet about them, its log in `log`."""
    return ["strace", "-f", "-qq", "-o", log, *options]


def held_back(call, seconds):
    """strace options that hold back the first `call` for `seconds` before
    it runs."""
    return strace("-e", f"trace={call}",
                  "-e", f"inject={call}:delay_enter={int(seconds * 1e6)}:when=1")


def wait_until_in(tasks, numbers, timeout):
    """Waits until one of the tasks whose /proc directories `tasks()` lists
    is in one of the system calls `numbers`, or, where that cannot be seen,
    for a while."""
    deadline = time.monotonic() + timeout
    while numbers is not None and time.monotonic() < deadline:
        for task in tasks():
            try:
                with open(f"{task}/syscall") as f:
                    if int(f.read().split()[0]) in numbers:
                        return
            except (OSError, IndexError, ValueError):
                pass
        time.sleep(0.01)
    if numbers is None:
        time.sleep(1)


def wait_until_held(tracer, numbers, timeout=10):
    """Waits until the program traced by `tracer` is held back in one of the
    system calls `numbers`, or, where that cannot be seen, for a while."""
    def children():
        try:
            with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as f:
                return [f"/proc/{child}" for child in f.read().split()]
        except OSError:
            return []
    wait_until_in(children, numbers, timeout)
