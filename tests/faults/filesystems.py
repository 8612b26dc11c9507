#!/usr/bin/env python3
"""The cases of what a run keeps and refuses, and runs side by side, on
other kinds of file system: ext4, XFS and btrfs on loop images, tmpfs,
and vfat through FUSE."""

import contextlib
import os
import shutil
import subprocess
from dataclasses import dataclass

from harness import LARGE, Scene, as_nobody, main
from keeping import keeping_cases
from turns import runs_at_once


@dataclass(frozen=True)
class FileSystem:
    """A kind of file system: the command that makes one in an image
    (None: it needs none), the one that mounts it, and why runs at once
    are not tried there (None: they are)."""
    name: str
    make: list | None
    mount: list
    not_at_once: str | None = None


KINDS = [
    FileSystem("ext4", ["mkfs.ext4", "-q", "-F"], ["mount", "-o", "loop"]),
    FileSystem("XFS", ["mkfs.xfs", "-q", "-f"], ["mount", "-o", "loop"]),
    FileSystem("btrfs", ["mkfs.btrfs", "-q", "-f"], ["mount", "-o", "loop"]),
    FileSystem("tmpfs", None, ["mount", "-t", "tmpfs", "tmpfs"]),
    # fusefat serves back wrong bytes for the last partly filled page of a
    # file just written while other processes use the mount: a program that
    # writes, fsyncs and reads its own file back gets them too.
    FileSystem("vfat through FUSE", ["mkfs.vfat"], ["fusefat", "-o", "rw+,allow_other"],
               "fusefat does not read back what was just written while "
               "other processes use the mount"),
]


@contextlib.contextmanager
def mounted(check, kind, top, group):
    """A file system of `kind` made and mounted in a folder of `top`, which
    it gives, unmounted at the end; None where the kernel will not mount it
    here, which `group` says, or a tool is missing, which fails."""
    tools = [t for t in (kind.make or [])[:1] + kind.mount[:1] if shutil.which(t) is None]
    if tools:
        check.fail(kind.name, f"{', '.join(tools)} is not installed")
        yield None
        return
    where = os.path.join(top, kind.name.split()[0])
    os.mkdir(where)
    source = []
    if kind.make:
        image = where + ".img"
        with open(image, "wb") as f:
            f.truncate(320 << 20)
        subprocess.run(kind.make + [image], check=True, capture_output=True)
        source = [image]
    mounting = subprocess.run(kind.mount + source + [where], capture_output=True)
    if mounting.returncode != 0:
        why = mounting.stderr.decode(errors="replace").strip().splitlines()
        print(f"{group}: {kind.name}: skipped: the mount was refused: "
              f"{why[-1] if why else mounting.returncode}")
        yield None
        return
    try:
        yield where
    finally:
        for d, _, _ in os.walk(where):
            subprocess.run(["chattr", "-a", "-i", d], capture_output=True)
        subprocess.run(["umount", where], check=True)


def group_filesystems(check, top):
    """A kind the kernel will not mount here is skipped, saying why; a
    missing tool fails."""
    if os.geteuid() != 0:
        print("filesystems: skipped: only root can mount file systems")
        return
    os.chmod(top, 0o755)
    nobody = as_nobody(check, top)
    for kind in KINDS:
        with mounted(check, kind, top, "filesystems") as where:
            if where is None:
                continue
            keeping_cases(check, where, nobody, f"{kind.name}: ")
            if kind.not_at_once:
                print(f"filesystems: {kind.name}: 8 runs at once: left out: "
                      f"{kind.not_at_once}")
            else:
                runs_at_once(check, Scene(where, "together", LARGE), 8,
                             f"{kind.name}: 8 runs at once")


if __name__ == "__main__":
    main({"filesystems": group_filesystems})
