#!/usr/bin/env python3
"""Other programs at work on the tagline file while runs go on back to
back, on ext4, XFS and btrfs loop images and on tmpfs, for a few seconds
each: an editor that saves in place loses no save; a program that rewrites
the file in place at the same size, with every processor busy, never gets
a mix of two versions written back; a program that keeps the file open for
writing keeps what it writes, the run saying the file is in use. And in a
directory that keeps what is made in it, seen through FUSE where no flag
tells of it, a run leaves at most an empty file."""

import multiprocessing
import os
import random
import shutil
import subprocess
import threading
import time

from filesystems import KINDS, mounted
from harness import main, run
from veko_programs import IN_USE_BY_PROGRAM, read, write

SECONDS = 3
# Long enough never to be branded, so that every line stays as it is.
BUFFER = b"".join(b"tagline %03d of the editor's buffer, long enough\r\n" % i
                  for i in range(40))


def runs_until(program, folder, done):
    """Runs `program` in `folder` back to back until `done()`; returns how
    many runs scrambled the file."""
    scrambled = 0
    while not done():
        ran = subprocess.run([program], cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        scrambled += ran.returncode == 0
    return scrambled


def for_a_while(seconds):
    deadline = time.monotonic() + seconds
    return lambda: time.monotonic() >= deadline


def editor_saving(check, where, label):
    """An editor saves its buffer in place (open with truncate, one write,
    close) every 5 to 15 ms. Each save holds a line of its own, which a
    run keeps as it scrambles: when the editor saves again, the line of
    its last save must be in the file, or a run wrote back what it had
    read before that save."""
    folder = os.path.join(where, "editor")
    os.mkdir(folder)
    path = os.path.join(folder, "taglines.mr")
    write(path, BUFFER + b"save 00000000\r\n")
    rng = random.Random(25)
    lost = []
    saves = 0
    stop = threading.Event()

    def editor():
        nonlocal saves
        while not stop.is_set():
            if b"save %08d" % saves not in read(path):
                lost.append(saves)
            saves += 1
            with open(path, "wb") as f:
                f.write(BUFFER + b"save %08d\r\n" % saves)
            time.sleep(rng.uniform(0.005, 0.015))

    saving = threading.Thread(target=editor)
    saving.start()
    scrambled = runs_until(check.program, folder, for_a_while(SECONDS))
    stop.set()
    saving.join()
    if b"save %08d" % saves not in read(path):
        lost.append(saves)
    print(f"stress: {label}an editor saving: {len(lost)} of {saves} saves lost, "
          f"{scrambled} runs scrambled")
    if lost or scrambled == 0:
        check.fail(f"{label}an editor saving in place",
                   f"{len(lost)} of {saves} saves lost, {scrambled} runs scrambled")


def busy():
    while True:
        pass


def rewritten_at_the_same_size(check, where, label):
    """A program rewrites the file in place with one of two versions of the
    same size, while every processor is kept busy: a run that read parts of
    both and wrote them back would leave lines of each. Before each rewrite
    the program looks at the file, which only it and the runs write."""
    folder = os.path.join(where, "same-size")
    os.mkdir(folder)
    path = os.path.join(folder, "taglines.mr")
    # Of many pages, so that a rewrite takes a while, the processors being
    # busy; between rewrites runs have time to finish.
    versions = [BUFFER.replace(b"tagline", name) * 40 for name in (b"version", b"variant")]
    write(path, versions[0])
    rng = random.Random(26)
    mixed = rewrites = 0
    stop = threading.Event()

    def rewriter():
        nonlocal mixed, rewrites
        while not stop.is_set():
            now = read(path)
            mixed += b"version" in now and b"variant" in now
            with open(path, "r+b") as f:
                f.write(versions[rewrites % 2])
            rewrites += 1
            time.sleep(rng.uniform(0, 0.003))

    loads = [multiprocessing.Process(target=busy, daemon=True)
             for _ in range(os.cpu_count() or 1)]
    for load in loads:
        load.start()
    try:
        rewriting = threading.Thread(target=rewriter)
        rewriting.start()
        scrambled = runs_until(check.program, folder, for_a_while(SECONDS))
        stop.set()
        rewriting.join()
    finally:
        for load in loads:
            load.kill()
    print(f"stress: {label}rewritten at the same size: {mixed} mixed write-backs, "
          f"{rewrites} rewrites, {scrambled} runs scrambled")
    if mixed:
        check.fail(f"{label}rewritten in place at the same size",
                   f"{mixed} mixed write-backs in {rewrites} rewrites")


def held_for_writing(check, where, label):
    """A program keeps the file open for appending: the run waits for it as
    for another run, then says another program has the file, and what the
    program writes after the run is in the file."""
    folder = os.path.join(where, "held")
    os.mkdir(folder)
    path = os.path.join(folder, "taglines.mr")
    write(path, BUFFER)
    with open(path, "ab", buffering=0) as held:
        held.write(b"before the run\r\n")
        ran = run([check.program], folder)
        held.write(b"after the run\r\n")
    case = f"{label}a program keeps the file open for writing"
    if ran.status != 1 or not ran.out.endswith(IN_USE_BY_PROGRAM):
        check.fail(case, f"status {ran.status}, output ending {ran.out[-80:]!r}")
    if read(path) != BUFFER + b"before the run\r\nafter the run\r\n":
        check.fail(case, "what the program wrote is not in the file")


def kept_through_fuse(check, top):
    """An append-only directory on ext4, seen through bindfs, which passes
    no flag on: three runs refuse, and each leaves at most an empty file."""
    # The loop image's tools are looked for where it is mounted.
    if shutil.which("bindfs") is None:
        check.fail("an append-only directory through FUSE", "bindfs is not installed")
        return
    with mounted(check, KINDS[0], os.path.join(top, "fuse"), "stress") as where:
        if where is None:
            return
        kept = os.path.join(where, "kept")
        os.mkdir(kept)
        write(os.path.join(kept, "taglines.mr"), BUFFER)
        subprocess.run(["chattr", "+a", kept], check=True)
        seen = os.path.join(top, "seen")
        os.mkdir(seen)
        subprocess.run(["bindfs", kept, seen], check=True)
        try:
            runs = [run([check.program], seen) for _ in range(3)]
        finally:
            subprocess.run(["fusermount", "-u", seen], check=True)
        case = "an append-only directory through FUSE"
        if any(r.status != 1 for r in runs):
            check.fail(case, f"statuses {[r.status for r in runs]}")
        if read(os.path.join(kept, "taglines.mr")) != BUFFER:
            check.fail(case, "the file changed")
        left = [n for n in os.listdir(kept) if n != "taglines.mr"]
        full = [n for n in left if os.path.getsize(os.path.join(kept, n)) != 0]
        if len(left) > len(runs) or full:
            check.fail(case, f"left {left}, {full} not empty")


def group_stress(check, top):
    if os.geteuid() != 0:
        print("stress: skipped: only root can mount file systems")
        return
    os.chmod(top, 0o755)
    for kind in KINDS:
        if kind.not_at_once:
            continue
        os.mkdir(os.path.join(top, kind.name))
        with mounted(check, kind, os.path.join(top, kind.name), "stress") as where:
            if where is None:
                continue
            label = f"{kind.name}: "
            editor_saving(check, where, label)
            rewritten_at_the_same_size(check, where, label)
            held_for_writing(check, where, label)
    os.mkdir(os.path.join(top, "fuse"))
    kept_through_fuse(check, top)


if __name__ == "__main__":
    main({"stress": group_stress})
