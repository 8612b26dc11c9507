#!/usr/bin/env python3
"""What runs killed outright leave, and what the next run clears away: only
its own stale temporary files, never another run's, a stranger's or files
planted to look like one."""

import fcntl
import os
import signal

from harness import (LARGE, NO_LEAK_CHECK, NOBODY, SMALL, Expect, Place,
                     Scene, as_user, finish, give_to, main, run, temporaries)
from injection import RENAMES, named_temporary, run_injected, strace, temp_pattern
from veko_programs import SCRAMBLED


def killed_then_run(check, top):
    """A run killed while it writes its new file, named or not, leaves
    nothing that the next run does not clear away."""
    for named in (False, True):
        case = f"SIGKILL while writing{' a named file' if named else ''}, then a run"
        scene = Scene(top, f"leftover-{named}", LARGE)
        extra = named_temporary(check, case, scene, LARGE, NO_LEAK_CHECK) if named else []
        ran = extra is not None and run_injected(
            check, case, scene, LARGE, "writev", temp_pattern(scene, "temp"), 2,
            "signal=SIGKILL", NO_LEAK_CHECK, extra)
        if not ran:
            continue
        left = temporaries(scene.cwd)
        if ran.status != -signal.SIGKILL or len(left) != (1 if named else 0):
            check.fail(case, f"status {ran.status}, left {left}")
        # The next run is on the same file system, with no unnamed files.
        ran = run((strace(*extra) if named else []) + [check.program], scene.cwd,
                  env=NO_LEAK_CHECK)
        finish(check, case, scene, LARGE, ran, Expect(0, "scrambled"))


def killed_once_given(check, top):
    """Root's run on a user's file, killed at its rename, once the new file
    is hers and has its name: root's next run removes what it left, though
    it is hers."""
    case = "SIGKILL at the rename of a new file given to its owner, then a run"
    scene = Scene(top, "leftover-given", SMALL)
    give_to(scene.path, NOBODY)
    ran = run_injected(check, case, scene, SMALL, RENAMES, temp_pattern(scene, "temp"), 1,
                       "signal=SIGKILL", NO_LEAK_CHECK)
    if not ran:
        return
    left = temporaries(scene.cwd)
    if (ran.status != -signal.SIGKILL or len(left) != 1
            or os.stat(left[0]).st_uid != NOBODY):
        check.fail(case, f"status {ran.status}, left {left}")
    ran = run([check.program], scene.cwd, env=NO_LEAK_CHECK)
    finish(check, case, scene, SMALL, ran, Expect(0, "scrambled"))


def left_alone(check, top):
    """The next run removes the stale temporary files of the tagline file
    and nothing else: not one another run holds, not one with another name
    or more than one, not a link, a directory, the user's backups, nor
    another user's. Where new files are made without a name, a killed run
    leaves only the linked name, and the folder is looked through for the
    others only where that name is taken by what is not stale; where they
    are made with a name, always."""
    for how in ("the linked name stale", "the linked name a directory",
                "no unnamed files"):
        case = f"what the next run leaves alone, {how}"
        scene = Scene(top, f"leftover-others-{how.replace(' ', '-')}", SMALL)
        d = scene.cwd
        # A trial run finds the call to fail, before anything is planted.
        extra = []
        if how == "no unnamed files":
            extra = named_temporary(check, case, scene, SMALL, NO_LEAK_CHECK)
            if extra is None:
                continue
            extra = strace(*extra)

        def make(name, content=b"stale"):
            Scene.write(os.path.join(d, name), content, 0o600)

        gone = {".taglines.mr.veko-stal12"}
        if how == "the linked name a directory":
            os.mkdir(os.path.join(d, ".taglines.mr.veko-linked"))
        else:
            make(".taglines.mr.veko-linked")
            gone.add(".taglines.mr.veko-linked")
        if how == "the linked name stale":
            gone.remove(".taglines.mr.veko-stal12")
        else:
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
        for name in (".taglines.mr.20241225", ".taglines.mr.backup01",
                     ".taglines.mr.stale123", ".taglines.mr.veko-",
                     "taglines.mr.veko-abcdef"):
            make(name, SMALL)
        keep = set(os.listdir(d)) - gone
        if os.geteuid() == 0:
            # Even the file's owner's is not the running user's.
            make(".taglines.mr.veko-nobody")
            os.chown(os.path.join(d, ".taglines.mr.veko-nobody"), NOBODY, NOBODY)
            keep.add(".taglines.mr.veko-nobody")
        with open(os.path.join(d, ".taglines.mr.veko-lockd1"), "rb") as locked:
            fcntl.flock(locked, fcntl.LOCK_EX)
            ran = run(extra + [check.program], d, env=NO_LEAK_CHECK)
        if ran.status != 0 or SCRAMBLED not in ran.out:
            check.fail(case, f"status {ran.status}")
        if set(os.listdir(d)) != keep:
            check.fail(case, f"left {sorted(os.listdir(d))}, expected {sorted(keep)}")
        if os.readlink(os.path.join(d, ".taglines.mr.veko-alink1")) != "taglines.mr":
            check.fail(case, "the link changed")
        for name in keep - {"taglines.mr", "other-name"}:
            path = os.path.join(d, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read() not in (b"stale", SMALL):
                        check.fail(case, f"{name} changed")


def planted_beside_a_link(check, top):
    """A user's tagline file is a link to her own file in a directory that
    is sticky and writable by all, where root keeps a file whose name
    looks like a temporary one: root's run leaves root's files alone. One
    of hers with a temporary file's name is what a run of root's killed
    before its rename leaves, the new file given to her: that one goes."""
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
    hers = os.path.join(shared, ".cfg.veko-linked")
    Scene.write(hers, b"hers", 0o600)
    give_to(hers, NOBODY)
    as_user(f"import os; os.symlink({cfg!r}, 'taglines.mr')", home)
    ran = run([check.program], home, env=NO_LEAK_CHECK)
    if sorted(os.listdir(shared)) != sorted(["cfg", ".cfg.settings", ".cfg.veko-ab"]):
        check.fail(case, f"the directory holds {sorted(os.listdir(shared))}")
    finish(check, case, Place(cwd=home, data=home, path=cfg), SMALL, ran,
           Expect(0, "scrambled"))


def group_leftovers(check, top):
    """A run killed outright leaves no new file that the next run does not
    clear away; that run removes only what is stale and belongs to the
    file, never what another run is writing or what is not its own."""
    killed_then_run(check, top)
    left_alone(check, top)
    if os.geteuid() != 0:
        print("leftovers: planted files skipped: only root can run the program against "
              "another user")
        return
    planted_beside_a_link(check, top)
    killed_once_given(check, top)


if __name__ == "__main__":
    main({"leftovers": group_leftovers})
