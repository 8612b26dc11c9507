#!/usr/bin/env python3
"""Signals that end a run: every ending signal sent while it writes the
new file, and signals sent at random moments of a run."""

import os
import random
import signal
import time
from dataclasses import dataclass

from harness import (LARGE, Expect, Scene, child_setup, ended, finish, main,
                     run, start)
from injection import named_temporary, run_injected, temp_pattern

# Keeps the sanitizers' own handlers out of the way of the program's.
QUIET_SANITIZERS = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:handle_segv=0:"
                        "handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0",
                        UBSAN_OPTIONS="handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                        "handle_sigill=0:handle_abort=0")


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
            with open(scene.path, "rb") as f:
                before = f.read()
            p = start([check.program], scene.cwd)
            time.sleep(rng.uniform(0, span))
            p.send_signal(sig)
            ran = ended(p)
            expect = ran.status if ran.status in (0, -sig) else -sig
            state = finish(check, case, scene, before, ran,
                           Expect(expect, None, killed=sig == signal.SIGKILL))
            seen[(sig.name, state, ran.status)] = seen.get((sig.name, state, ran.status), 0) + 1
    for (name, state, code), n in sorted(seen.items()):
        print(f"  {os.path.basename(check.program)}: {name}: {n} runs ended {code}, file {state}")


def rule_signals():
    sigs = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1,
            signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
            signal.SIGIO, signal.SIGSYS, signal.SIGABRT, signal.SIGSEGV, signal.SIGBUS,
            signal.SIGILL, signal.SIGFPE]
    sigs += [getattr(signal, n) for n in ("SIGPWR", "SIGSTKFLT") if hasattr(signal, n)]
    low, high = signal.SIGRTMIN, signal.SIGRTMAX
    return sigs + sorted({low, low + 1, (low + high) // 2, high})


@dataclass(frozen=True)
class SignalCase:
    """The signal `sig` sent while the run writes its new file, `named`
    from the start or not, with the signals of `ignore` ignored from the
    start."""
    sig: int
    named: bool
    ignore: tuple = ()

    @property
    def name(self):
        sig = (signal.Signals(self.sig).name if self.sig < signal.SIGRTMIN
               else f"SIGRTMIN+{self.sig - signal.SIGRTMIN}")
        return (f"{sig} while writing{' a named file' if self.named else ''}"
                f"{' ignored' if self.ignore else ''}")


def group_signals(check, top):
    """Every signal that ends the program, sent while it writes the new
    file, named or not, leaves the old one whole and no new one; and ends
    the program as it would have. One ignored from the start stays
    ignored."""
    cases = [SignalCase(sig, named) for named in (False, True) for sig in rule_signals()]
    cases += [SignalCase(sig, False, (sig,))
              for sig in (signal.SIGUSR1, signal.SIGALRM, signal.SIGTERM)]
    for i, case in enumerate(cases):
        scene = Scene(top, f"signal{i}", LARGE)
        extra = []
        if case.named:
            extra = named_temporary(check, case.name, scene, LARGE, QUIET_SANITIZERS)
            if extra is None:
                continue
        ran = run_injected(check, case.name, scene, LARGE, "writev",
                           temp_pattern(scene, "temp"), 2, f"signal={int(case.sig)}",
                           QUIET_SANITIZERS, extra, child_setup(ignore=case.ignore))
        if ran is None:
            continue
        finish(check, case.name, scene, LARGE, ran,
               Expect(0, "scrambled") if case.ignore else Expect(-case.sig, "original"))


if __name__ == "__main__":
    main({"kills": group_kills, "signals": group_signals})
