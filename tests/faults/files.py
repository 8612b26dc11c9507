#!/usr/bin/env python3
"""Odd tagline files and directories: modes and owners, read-only places,
hard and symbolic links, a file size limit; and files that are there but
cannot be opened, or must not be."""

import os
import re
import signal
import threading
from dataclasses import dataclass
from typing import Callable

from harness import (LARGE, NO_LEAK_CHECK, NOBODY, SMALL, STAFF, Expect, Ran, Scene,
                     as_nobody, child_setup, finish, give_to, main, run)
from injection import OPENAT, strace, wait_until_in
from veko_programs import CANNOT_OPEN, cannot_read, cannot_rewrite, cannot_write


@dataclass(frozen=True)
class FileCase:
    """A run by `command` on a scene that `setup` (if any) makes odd,
    under a file size `limit` (None: none) with SIGXFSZ handled as `xfsz`
    says."""
    name: str
    setup: Callable | None
    command: list
    expect: Expect
    limit: int | None = None
    xfsz: object = signal.SIG_DFL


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
    scrambled = Expect(0, "scrambled")
    cases = [
        FileCase("plain run keeps the mode", lambda s: os.chmod(s.path, 0o604), me,
                 scrambled),
        FileCase("file size limit, SIGXFSZ ignored", None, me,
                 Expect(1, "original", cannot_write(b"File too large")),
                 limit=64 << 10, xfsz=signal.SIG_IGN),
        FileCase("file size limit, SIGXFSZ not ignored", None, me,
                 Expect(1, "original", cannot_write(b"File too large")),
                 limit=64 << 10),
        FileCase("a directory named taglines.mr", directory, me,
                 Expect(1, "no file", cannot_read(b"Is a directory"))),
        FileCase("read-only directory", read_only_dir, nobody,
                 Expect(1, "original", cannot_rewrite(b"Permission denied"))),
        FileCase("read-only file", read_only_file, nobody,
                 Expect(1, "original", cannot_rewrite(b"Permission denied"))),
        FileCase("hard link", hard_link, me,
                 Expect(1, "original",
                        cannot_rewrite(b"The file has more than one hard link"))),
        FileCase("dangling link", dangling, me, Expect(1, "no file", CANNOT_OPEN)),
        FileCase("link loop", loop, me, Expect(1, "no file", CANNOT_OPEN)),
        FileCase("link to another directory", lambda s: s.link_elsewhere(SMALL, 1), me,
                 scrambled),
        FileCase("chain of links", lambda s: s.link_elsewhere(SMALL, 3), me, scrambled),
        FileCase("forty links, as many as are followed",
                 lambda s: s.link_elsewhere(SMALL, 40), me, scrambled),
        FileCase("forty-one links", lambda s: s.link_elsewhere(SMALL, 41), me,
                 Expect(1, "original", CANNOT_OPEN)),
    ]
    if root:
        cases += [
            FileCase("another user's file", others_file, nobody,
                     Expect(1, "original",
                            cannot_rewrite(b"The file belongs to another user"))),
            FileCase("a group not the user's", others_group, nobody,
                     Expect(1, "original",
                            cannot_rewrite(b"The file's group is not one of the user's"))),
            FileCase("a set-group-ID directory of another group", set_group_id_directory,
                     nobody, scrambled),
            FileCase("root keeps the owner",
                     lambda s: (os.chmod(s.path, 0o640), give(s.path)), me, scrambled),
            FileCase("another user's link to their own file",
                     lambda s: s.link_elsewhere(SMALL, 2, {0, 1}, NOBODY), me, scrambled),
        ]
    for i, case in enumerate(cases):
        content = LARGE if case.limit else SMALL
        scene = Scene(top, f"files{i}", content)
        if case.setup:
            case.setup(scene)
        links = {n: os.readlink(os.path.join(scene.cwd, n))
                 for n in os.listdir(scene.cwd) if os.path.islink(os.path.join(scene.cwd, n))}
        before = os.stat(scene.path) if os.path.isfile(scene.path) else None
        others = [os.path.join(scene.cwd, n) for n in os.listdir(scene.cwd) if n == "other.mr"]
        ran = run(case.command, scene.cwd, setup=child_setup(case.limit, case.xfsz))
        finish(check, case.name, scene, content, ran, case.expect)
        if before:
            after = os.stat(scene.path)
            kept = (before.st_mode, before.st_uid, before.st_gid)
            if (after.st_mode, after.st_uid, after.st_gid) != kept:
                check.fail(case.name, "mode or owner changed")
        for n, target in links.items():
            path = os.path.join(scene.cwd, n)
            if not os.path.islink(path) or os.readlink(path) != target:
                check.fail(case.name, f"{n} is no longer the same link")
        for other in others:
            with open(other, "rb") as f:
                if f.read() != content:
                    check.fail(case.name, "the other name changed")
        if case.setup is directory and os.listdir(scene.path):
            check.fail(case.name, "something was written into the directory")
        os.chmod(scene.cwd, 0o755)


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


@dataclass(frozen=True)
class OpeningCase:
    """A run by `command` on a scene that `setup` (if any) makes; where
    `too_many_open` says, opening fails with EMFILE: "file" the tagline
    file, "directory" the directory where it is looked for. A `setup`
    that returns something gives a function that says whether the run
    opened a named pipe."""
    name: str
    setup: Callable | None
    command: list
    expect: Expect
    too_many_open: str | None = None


def group_opening(check, top):
    """A file that is there but cannot be opened gets the usual refusal, and
    the system's reason on standard error. Another user's link is followed
    only to that user's own file, and nothing but a regular file is opened:
    a named pipe behind a link is never opened."""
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

    program = [check.program]
    refused = Expect(1, "original", CANNOT_OPEN, prefix + b"Permission denied\n")
    not_regular = Expect(1, "no file", cannot_read(b"Not a regular file"), b"")
    cases = [
        OpeningCase("no file", no_file, program, Expect(1, "no file", CANNOT_OPEN, b"")),
        OpeningCase("too many open files", None, program,
                    Expect(1, "original", CANNOT_OPEN, prefix + b"Too many open files\n"),
                    too_many_open="file"),
        OpeningCase("a link to a named pipe", pipe(me, me), program, not_regular),
        OpeningCase("too many open files to list the directory", upper_case_name, program,
                    Expect(1, "original", CANNOT_OPEN, prefix + b"Too many open files\n"),
                    too_many_open="directory"),
    ]
    if root:
        os.chmod(top, 0o755)
        cases += [
            OpeningCase("a file the user may not read", None, as_nobody(check, top),
                        refused),
            OpeningCase("a directory the user may not search", unsearchable_directory,
                        as_nobody(check, top), refused),
            OpeningCase("another user's link to root's file",
                        lambda s: s.link_elsewhere(SMALL, 1, {0}), program, refused),
            OpeningCase("a chain with another user's link in it",
                        lambda s: s.link_elsewhere(SMALL, 3, {1}), program, refused),
            OpeningCase("another user's link to a directory on the way",
                        strangers_directory, program, refused),
            OpeningCase("another user's link to root's named pipe", pipe(0, NOBODY),
                        program, Expect(1, "no file", CANNOT_OPEN,
                                        prefix + b"Permission denied\n")),
            OpeningCase("another user's link to their own named pipe",
                        pipe(NOBODY, NOBODY), program, not_regular),
        ]
    for i, case in enumerate(cases):
        scene = Scene(top, f"opening{i}", SMALL, 0o600)
        opened = case.setup(scene) if case.setup else None
        cmd = case.command
        if case.too_many_open:
            # The program opens the name relative to its directory, and
            # lists the directory through a descriptor of it.
            path = "taglines.mr" if case.too_many_open == "file" else scene.cwd
            cmd = strace("-P", path, "-e", "inject=openat:error=EMFILE:when=1") + cmd
        ran = run(cmd, scene.cwd, env=NO_LEAK_CHECK)
        # strace says how it took the path.
        ran = Ran(ran.status, ran.out, re.sub(rb"(?m)^strace: .*\n", b"", ran.err))
        finish(check, case.name, scene, SMALL, ran, case.expect)
        if opened and opened():
            check.fail(case.name, "the named pipe was opened")


if __name__ == "__main__":
    main({"files": group_files, "opening": group_opening})
