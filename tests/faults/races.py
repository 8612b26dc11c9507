#!/usr/bin/env python3
"""Other programs and users that change the tagline file, flip it or its
directory, or swap the run's new file, while the run is held back before
its rename."""

import os
from dataclasses import dataclass

from harness import (LARGE, NO_LEAK_CHECK, NOBODY, SMALL, Expect, Place, Scene, as_user,
                     ended, finish, give_to, main, start, tagline_file, temporaries)
from injection import (FSYNC, RENAMEAT, RENAMES, held_back, named_temporary,
                       wait_until_held)
from veko_programs import CANNOT_OPEN, CHANGED, SCRAMBLED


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

    for case, change in (("another writer appends", append), ("an editor saves", save),
                         ("a byte rewritten in place", rewrite_in_place)):
        scene = Scene(top, case.replace(" ", "-"), LARGE)
        p = start(held_back("fsync", 5) + [check.program], scene.cwd, env=NO_LEAK_CHECK)
        wait_until_held(p, FSYNC)
        expected = change(scene)
        finish(check, case, scene, expected, ended(p), Expect(1, "original", CHANGED))


@dataclass(frozen=True)
class Race:
    """The user's Python `setup` of the sticky directory, and the `flip`
    she makes while root's run in its directory `cwd` is held back.
    `result` names where the file ends up (None: root's own file)."""
    name: str
    setup: str
    flip: str
    cwd: str
    result: str | None
    expect: Expect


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
        Race("a link at the read, the user's file at the rename",
             user_file + f"; import os; os.symlink({secret!r}, 'taglines.mr')",
             "import os; os.rename('mine.mr', 'taglines.mr')", "", "taglines.mr",
             Expect(1, "original", CANNOT_OPEN,
                    check.name + b": taglines.mr: Permission denied\n")),
        Race("the user's file at the read, a link at the rename",
             user_file + "; import os; os.rename('mine.mr', 'taglines.mr')",
             link_to_secret, "", None, Expect(1, None, CHANGED, b"")),
        Race("the working directory replaced by one with a link",
             "import os; os.mkdir('home'); os.chdir('home'); " + user_file +
             "; os.rename('mine.mr', 'taglines.mr')",
             "import os; os.rename('home', 'home.old'); os.mkdir('home'); os.chdir('home'); " +
             link_to_secret.replace("import os; ", ""),
             "home", "home.old/taglines.mr", Expect(0, "scrambled", None, b"")),
    ]
    for i, case in enumerate(cases):
        sticky = os.path.join(top, f"race{i}")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        as_user(case.setup, sticky)
        place = os.path.join(sticky, case.cwd)
        p = start(held_back("fsync", 5) + [check.program], place, env=NO_LEAK_CHECK)
        wait_until_held(p, FSYNC, timeout=3)
        as_user(case.flip, sticky)
        ran = ended(p)
        scene = Place(cwd=place, data=place,
                      path=os.path.join(sticky, case.result) if case.result else secret)
        finish(check, case.name, scene, user_lines if case.result else root_lines, ran,
               case.expect)
        with open(secret, "rb") as f:
            if f.read() != root_lines or os.listdir(vault) != ["secret.mr"]:
                check.fail(case.name, "root's file or its directory changed")
        st = os.stat(secret)
        if (st.st_uid, st.st_mode & 0o7777) != (0, 0o600):
            check.fail(case.name, "root's file has another owner or mode")
        for d, _, names in os.walk(sticky):
            for n in names:
                path = os.path.join(d, n)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        if marker in f.read():
                            check.fail(case.name, f"root's lines are in {path}")
        for d, _, _ in os.walk(sticky):
            if temporaries(d):
                check.fail(case.name, f"left {temporaries(d)}")


@dataclass(frozen=True)
class Swap:
    """What the user does to the new file, in Python, once `FIND` has
    named it `t`."""
    name: str
    code: str


FIND = ("import os; t = [n for n in os.listdir('.') "
        "if n.startswith('.taglines.mr.veko-')][0]; ")
SWAPS = [
    Swap("replaced by her file", FIND + "open('mine', 'wb').write(b'hers\\r\\n'); "
         "os.rename('mine', t)"),
    Swap("replaced by a link", FIND + "os.symlink('/etc/passwd', 'l'); os.rename('l', t)"),
    Swap("added to", FIND + "f = open(t, 'ab'); f.write(b'hers\\r\\n'); f.close()"),
    Swap("rewritten in place", FIND + "f = open(t, 'r+b'); "
         "f.write(b'h' * os.path.getsize(t)); f.close()"),
    Swap("rewritten in place, its time set back", FIND + "s = os.stat(t); "
         "f = open(t, 'r+b'); f.write(b'h' * s.st_size); f.close(); "
         "os.utime(t, ns=(s.st_atime_ns, s.st_mtime_ns))"),
]


def group_swap(check, top):
    """As root on a user's file in a directory that is sticky and writable
    by all, hers or root's, against the user who replaces or rewrites the
    new file, even in place, while the run is held back at its rename: root
    never says it scrambled the file, and leaves nothing of its own behind."""
    if os.geteuid() != 0:
        print("swap: skipped: only root can run the program against another user")
        return
    os.chmod(top, 0o755)
    cases = [(s, o, n) for s in SWAPS for o in (NOBODY, 0) for n in (False, True)]
    for i, (swap, owner, named) in enumerate(cases):
        whose = "her" if owner else "root's"
        case = (f"the new file{' named from the start' if named else ''} {swap.name}, "
                f"in {whose} sticky directory")
        sticky = os.path.join(top, f"swap{i}")
        os.mkdir(sticky)
        os.chmod(sticky, 0o1777)
        give_to(sticky, owner)
        as_user(f"open('taglines.mr', 'wb').write({SMALL!r})", sticky)
        extra = []
        if named:
            scene = Place(cwd=sticky, data=sticky, path=os.path.join(sticky, "taglines.mr"))
            extra = named_temporary(check, case, scene, SMALL, NO_LEAK_CHECK)
            if extra is None:
                continue
        p = start(held_back(RENAMES, 3) + extra + [check.program], sticky, env=NO_LEAK_CHECK)
        wait_until_held(p, RENAMEAT)
        as_user(swap.code, sticky)
        ran = ended(p)
        if ran.status != 1 or not ran.out.endswith(CHANGED) or SCRAMBLED in ran.out:
            check.fail(case, f"status {ran.status}, output ending {ran.out[-100:]!r}")
        for n in os.listdir(sticky):
            st = os.lstat(os.path.join(sticky, n))
            if st.st_uid == 0:
                check.fail(case, f"left root's {n}")


if __name__ == "__main__":
    main({"others": group_others, "race": group_race, "swap": group_swap})
