#!/usr/bin/env python3
"""Runs a real reader of tagline files, Debian's htag, on files the built
program scrambled, as an ordinary user would: each file is scrambled a few
times and after each run htag signs a few messages with a tagline from it.

A file of LF line ends must give signatures without a CR, and a UTF-8 file
(one with a byte-order mark, or ASCII with LF line ends, Linux's own plain
text) signatures and a file that are valid UTF-8; a code page 437 file with
CR LF line ends keeps them, as it always has.

usage: reader_test.py HTAG PROGRAM...
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from veko_programs import read, write  # noqa: E402

HTAG = sys.argv[1]
PROGRAMS = sys.argv[2:]
NOBODY = 65534
RUNS = 3
SIGNATURES = 4

# The reader's settings: the tagline file, a plain signature, and nothing
# asked of the user.
HTRC = """
$cfg{'plugindir'} = '/usr/share/htag/plugins';
$cfg{'tmpdir'} = '~/.htag/';
$cfg{'tmpsigfile'} = '~/.htag/sig';
$cfg{'tmptagfile'} = '~/.htag/tag';
$cfg{'tagfile'} = '~/mail/taglines.mr';
@{$cfg{'sigs'}} = ('~/sig');
$cfg{'tagline_comment_char'} = '#';
$cfg{'maxlinelen'} = 76;
$cfg{'first'} = '... ';
$cfg{'leader'} = '    ';
$cfg{'tearline'} = 'OFF';
@{$cfg{'randtear'}} = ('');
@{$cfg{'randhead'}} = ('');
$cfg{'asktag'} = 0;
$cfg{'asksig'} = 0;
$cfg{'nicedie'} = 0;
1;
"""
MESSAGE = b"From: someone@example.net\nSubject: taglines\n\nHello.\n"

LONG = b"A tagline long enough never to be branded by any run at all"
# (name, file, whether its signatures and file must be UTF-8, its line end)
CASES = [
    ("ASCII with LF line ends", b"Short and sweet\n" + LONG + b"\n",
     True, b"\n"),
    ("UTF-8 with a byte-order mark",
     "\ufeffCafé au lait\nこんにちは、世界\n".encode() + LONG + b"\n",
     True, b"\n"),
    ("code page 437 with CR LF line ends",
     b"Caf\x82 au lait\r\n" + LONG + b"\r\n", False, b"\r\n"),
]


def as_user(command, home):
    """Runs `command` in `home`/mail as an ordinary user whose home is
    `home`; returns the completed process."""
    prefix = []
    if os.geteuid() == 0:
        prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                  "--clear-groups"]
    env = dict(os.environ, HOME=home)
    env.pop("TERM", None)
    return subprocess.run(prefix + command, cwd=os.path.join(home, "mail"),
                          env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)


def write_own(path, data):
    """Writes `data` to `path` as the ordinary user's file."""
    write(path, data)
    if os.geteuid() == 0:
        os.chown(path, NOBODY, NOBODY)


def check_case(program, home, name, data, utf8, line_end):
    """The failures of the case `name` with `program`, as lines to print."""
    failures = []
    path = os.path.join(home, "mail", "taglines.mr")
    write_own(path, data)
    for run in range(RUNS):
        scrambled = as_user([program], home)
        rewritten = read(path)
        what = "%s on %s, run %d" % (os.path.basename(program), name, run)
        if scrambled.returncode != 0:
            failures.append("%s: status %d: %r" % (what, scrambled.returncode,
                                                  scrambled.stdout[-200:]))
            continue
        kept = (b"\r" not in rewritten if line_end == b"\n" else
                rewritten.count(b"\n") == rewritten.count(b"\r\n"))
        if not kept:
            failures.append("%s: line ends not all %r" % (what, line_end))
        # The lines as htag takes them: as UTF-8, each byte that is not
        # UTF-8 as U+FFFD, the byte-order mark a part of the first.
        texts = [line.decode(errors="replace").encode()
                 for line in rewritten.split(line_end)]
        if utf8:
            try:
                rewritten.decode()
            except UnicodeDecodeError:
                failures.append("%s: the file is not UTF-8" % what)
        for _ in range(SIGNATURES):
            message = os.path.join(home, "message")
            write_own(message, MESSAGE)
            signed = as_user([HTAG, "-m", message], home)
            text = read(message)
            signature = text[len(MESSAGE):]
            # htag tells some failures by leaving the message as it was.
            if (signed.returncode != 0 or not text.startswith(MESSAGE)
                    or b"... " not in signature):
                failures.append("%s: htag failed: %r" % (what, signed.stderr))
                continue
            tagline = signature.rsplit(b"... ", 1)[-1].rstrip(b"\r\n")
            if tagline not in texts:
                failures.append("%s: htag signed with %r" % (what, tagline))
            if line_end == b"\n" and b"\r" in signature:
                failures.append("%s: a CR in the signature %r" %
                                (what, signature))
            if utf8:
                try:
                    signature.decode()
                except UnicodeDecodeError:
                    failures.append("%s: the signature %r is not UTF-8" %
                                    (what, signature))
    return failures


def main():
    failures = []
    home = tempfile.mkdtemp(prefix="veko-reader-")
    try:
        os.mkdir(os.path.join(home, "mail"))
        os.mkdir(os.path.join(home, ".htag"))
        write_own(os.path.join(home, ".htrc"), HTRC.encode())
        write_own(os.path.join(home, "sig"), b"-- \n")
        programs = []
        for program in PROGRAMS:
            copy = os.path.join(home, os.path.basename(program))
            shutil.copy(program, copy)
            programs.append(copy)
        if os.geteuid() == 0:
            for entry in (home, os.path.join(home, "mail"),
                          os.path.join(home, ".htag"), *programs):
                os.chown(entry, NOBODY, NOBODY)
        for program in programs:
            for case in CASES:
                failures += check_case(program, home, *case)
    finally:
        shutil.rmtree(home)
    for failure in failures:
        print(failure)
    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
