#!/usr/bin/env python3
"""What a run keeps of the tagline file and what it refuses for want of
keeping it: the mode, owner and group, set-id bits, ACLs, capabilities and
other extended attributes, the flags of the file and its directory, and a
sparse file too large for memory."""

import errno
import os
import shutil
import subprocess
from dataclasses import dataclass
from typing import Callable

from harness import (NO_LEAK_CHECK, NOBODY, SMALL, STAFF, Expect, Ran, Scene, as_nobody,
                     finish, main, run, start, temporaries)
from injection import strace
from veko_programs import OUT_OF_MEMORY, TOO_MANY, cannot_rewrite

# A file capability, cap_net_raw in effect, as the kernel keeps it.
CAPABILITY = (0x02000001).to_bytes(4, "little") + (1 << 13).to_bytes(4, "little") + bytes(12)


def attributes(path):
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError as e:
        if e.errno != errno.EOPNOTSUPP:
            raise
        names = []
    return {n: os.getxattr(path, n, follow_symlinks=False) for n in names}


def refused(why):
    return Expect(1, "original", cannot_rewrite(why))


SCRAMBLED = Expect(0, "scrambled")


@dataclass(frozen=True)
class AttributeCase:
    """A run on a scene that `setup` gives ACLs or attributes, with the
    strace fault `inject` if any."""
    name: str
    setup: Callable
    expect: Expect
    inject: str | None = None


def group_attributes(check, top):
    """The new file has the old one's ACL and extended attributes, and no
    others; an attribute that cannot be copied keeps the old file."""
    def acl(s):
        os.chmod(s.path, 0o640)
        subprocess.run(["setfacl", "-m", f"u:{NOBODY}:rw,m::r", s.path], check=True)
        os.setxattr(s.path, "user.note", b"kept\0with a zero")

    def group_below_mask(s):
        # The owning group has less than the mask lets the named user have.
        os.chmod(s.path, 0o600)
        subprocess.run(["setfacl", "-m", f"g::-,u:{NOBODY}:rw,m::rw", s.path], check=True)

    def directory_default(s):
        subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", s.cwd], check=True)

    if shutil.which("setfacl") is None:
        print("attributes: skipped: setfacl (package acl) is not installed")
        return
    try:
        probe = os.path.join(top, "probe")
        open(probe, "wb").close()
        os.setxattr(probe, "user.probe", b"1")
    except OSError as e:
        print(f"attributes: skipped: no user attributes here ({e.strerror})")
        return
    cases = [
        AttributeCase("an ACL entry and a user attribute are kept", acl, SCRAMBLED),
        AttributeCase("the directory's default ACL is not added", directory_default,
                      SCRAMBLED),
        AttributeCase("the group keeps less than the ACL's mask", group_below_mask,
                      SCRAMBLED),
        AttributeCase("an attribute that cannot be copied", acl,
                      refused(b"the file's extended attribute system.posix_acl_access "
                              b"cannot be copied: Operation not permitted"),
                      inject="inject=fsetxattr:error=EPERM:when=1"),
    ]
    for i, case in enumerate(cases):
        scene = Scene(top, f"attributes{i}", SMALL)
        case.setup(scene)
        before = (attributes(scene.path), os.stat(scene.path).st_mode)
        trace = strace("-e", case.inject) if case.inject else []
        ran = run(trace + [check.program], scene.cwd, env=NO_LEAK_CHECK)
        finish(check, case.name, scene, SMALL, ran, case.expect)
        after = (attributes(scene.path), os.stat(scene.path).st_mode)
        if after != before:
            check.fail(case.name, f"attributes and mode {after}, expected {before}")


def can(action):
    """Whether `action` works here; or the reason it does not."""
    try:
        action()
        return True
    except OSError as e:
        return e.strerror
    except subprocess.CalledProcessError as e:
        said = e.stderr.decode(errors="replace").strip().splitlines()
        return said[-1] if said else f"{e.cmd[0]} failed"


def chattr(flags, path):
    subprocess.run(["chattr", flags, path], check=True, capture_output=True)


def make_sparse(path, before, after):
    """Makes `path` `before`, a hole of 1 TiB and `after`."""
    with open(path, "wb") as f:
        f.write(before)
        f.truncate(len(before) + (1 << 40))
        f.seek(0, os.SEEK_END)
        f.write(after)


@dataclass(frozen=True)
class KeepingCase:
    """A run by `command` on a scene that `setup` (if any) makes, where
    the file system and the user can do what `needs` names. The file must
    end with its mode, owner, group and attributes as they were, its group
    `group` if that is given ("any": whatever it is)."""
    name: str
    needs: list
    setup: Callable | None
    command: list
    expect: Expect
    group: int | str | None = None


def keeping_cases(check, top, nobody, label=""):
    """What a run keeps of the file and what it refuses, on the file system
    that holds `top`: set-id bits, capabilities and other attributes kept,
    a group that cannot be kept, files and directories whose flags forbid
    replacing the file, and a sparse file too large for memory. `nobody`
    is the command that runs the program as an ordinary user. Cases the
    file system or the user cannot set up are skipped, saying why."""
    root = os.geteuid() == 0
    if shutil.which("chattr") is None:
        check.fail(label + "flags", "chattr (package e2fsprogs) is not installed")
    can(lambda: os.chmod(top, 0o755))
    me = [check.program]
    probe = os.path.join(top, "probe")
    os.mkdir(probe)
    open(os.path.join(probe, "f"), "wb").close()
    features = {
        "root": True if root else "not run as root",
        "acl": shutil.which("setfacl") is not None and can(lambda: subprocess.run(
            ["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", probe], check=True,
            capture_output=True)),
        "trusted": root and can(lambda: os.setxattr(os.path.join(probe, "f"), "trusted.x",
                                                    b"1")),
        "capability": root and can(lambda: os.setxattr(os.path.join(probe, "f"),
                                                       "security.capability", CAPABILITY)),
        "flags": can(lambda: (chattr("+a", probe), chattr("-a", probe))),
        "sparse": can(lambda: make_sparse(os.path.join(probe, "f"), b"x", b"x")),
        "modes": can(lambda: os.chmod(os.path.join(probe, "f"), 0o604)),
        "owners": root and can(lambda: os.chown(os.path.join(probe, "f"), NOBODY, STAFF)),
    }
    shutil.rmtree(probe)

    def hers(mode, group=NOBODY):
        def setup(s):
            os.chown(s.cwd, NOBODY, NOBODY)
            os.chown(s.path, NOBODY, group)
            os.chmod(s.path, mode)
        return setup

    def with_capability(setup):
        def both(s):
            setup(s)
            os.setxattr(s.path, "security.capability", CAPABILITY)
        return both

    def trusted(s):
        hers(0o644)(s)
        os.setxattr(s.path, "trusted.x", b"root's")

    def flagged(flags, on_directory):
        def setup(s):
            chattr(flags, s.cwd if on_directory else s.path)
        return setup

    def sparse(before, after):
        return lambda s: make_sparse(s.path, before, after)

    def default_acl(s):
        subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY}:rwx", s.cwd], check=True)

    many = b"".join(b"tagline %d\r\n" % i for i in range(2001))
    other_group = refused(b"The file's group is not one of the user's")
    cases = [
        KeepingCase("a plain run keeps the mode", ["modes"],
                    lambda s: os.chmod(s.path, 0o604), me, SCRAMBLED),
        KeepingCase("the owner keeps set-id bits", ["owners"], hers(0o6755), nobody,
                    SCRAMBLED),
        KeepingCase("root keeps capabilities", ["capability"],
                    with_capability(lambda s: None), me, SCRAMBLED),
        KeepingCase("root keeps another user's set-id bits and capabilities",
                    ["capability"], with_capability(hers(0o6755)), me, SCRAMBLED),
        KeepingCase("capabilities the owner may not set", ["capability"],
                    with_capability(hers(0o755)), nobody,
                    refused(b"the file's extended attribute security.capability cannot "
                            b"be copied: Operation not permitted")),
        KeepingCase("root keeps a trusted attribute", ["trusted"], trusted, me,
                    SCRAMBLED),
        KeepingCase("a trusted attribute the owner cannot see", ["trusted"], trusted,
                    nobody, SCRAMBLED, group="any"),
        KeepingCase("the directory's default ACL is not added", ["acl"], default_acl, me,
                    SCRAMBLED),
        KeepingCase("another group, readable by all", ["owners"], hers(0o644, STAFF),
                    nobody, SCRAMBLED, group=NOBODY),
        KeepingCase("another group, the owner's alone", ["owners"], hers(0o600, STAFF),
                    nobody, SCRAMBLED, group=NOBODY),
        KeepingCase("another group that may read", ["owners"], hers(0o640, STAFF), nobody,
                    other_group),
        KeepingCase("another group, shut out of what others may do", ["owners"],
                    hers(0o604, STAFF), nobody, other_group),
        KeepingCase("another group, set-group-ID", ["owners"], hers(0o2644, STAFF),
                    nobody, other_group),
        KeepingCase("an append-only directory", ["flags"], flagged("+a", True), me,
                    refused(b"the file's directory is append-only (chattr +a)")),
        KeepingCase("an immutable directory", ["flags"], flagged("+i", True), me,
                    refused(b"the file's directory is immutable (chattr +i)")),
        KeepingCase("an append-only file", ["flags"], flagged("+a", False), me,
                    refused(b"the file is append-only (chattr +a)")),
        KeepingCase("an immutable file", ["flags"], flagged("+i", False), me,
                    refused(b"the file is immutable (chattr +i)")),
        KeepingCase("a plain run", [], None, me, SCRAMBLED),
        KeepingCase("a sparse file of 1 TiB", ["sparse"], sparse(SMALL, SMALL), me,
                    Expect(1, "original", OUT_OF_MEMORY)),
        KeepingCase("a sparse file of 1 TiB and too many taglines", ["sparse"],
                    sparse(b"", many), me, Expect(1, "original", TOO_MANY)),
    ]
    # A file too large for memory is refused, not a failed allocation
    # reported by the sanitizers.
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1")
    for i, case in enumerate(cases):
        name = label + case.name
        lacking = [f"{n}: {features[n]}" for n in case.needs if features[n] is not True]
        if lacking:
            print(f"  {name}: skipped ({'; '.join(lacking)})")
            continue
        scene = Scene(top, f"keeping{i}", SMALL)
        if case.setup:
            case.setup(scene)
        st = os.stat(scene.path)
        before = (st.st_mode, st.st_uid, st.st_gid if case.group is None else case.group,
                  attributes(scene.path))
        content = None
        if st.st_size < (1 << 20):
            with open(scene.path, "rb") as f:
                content = f.read()
        p = start(case.command, scene.cwd, env=env)
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            check.fail(name, "still at work after two minutes")
        for path in (scene.cwd, scene.path):
            subprocess.run(["chattr", "-a", "-i", path], capture_output=True)
        expect = case.expect
        if content is None:
            if (p.returncode != expect.status or not out.endswith(expect.stdout_ending)
                    or temporaries(scene.cwd)):
                check.fail(name, f"status {p.returncode}, output ending {out[-80:]!r}")
            continue
        finish(check, name, scene, content, Ran(p.returncode, out, err), expect)
        st = os.stat(scene.path)
        after = (st.st_mode, st.st_uid, st.st_gid, attributes(scene.path))
        if case.group == "any":
            after, before = after[:2], before[:2]
        if after != before:
            check.fail(name, f"mode, owner, group and attributes {after}, expected {before}")


def group_keeping(check, top):
    keeping_cases(check, top, as_nobody(check, top))


if __name__ == "__main__":
    main({"attributes": group_attributes, "keeping": group_keeping})
