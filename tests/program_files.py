"""What the tests of the cross-built programs (Windows under wine, DOS under
DOSBox) share: reading and writing files, a directory's contents, the
banner a build shows, and tagline files that exercise the text form."""

import os


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def snapshot(directory):
    """Every entry of the directory with its content."""
    entries = {}
    for root, directories, files in os.walk(directory):
        for name in directories:
            entries[os.path.join(root, name)] = "directory"
        for name in files:
            entries[os.path.join(root, name)] = read(os.path.join(root, name))
    return entries


def banner(source, program_name, console_name):
    """The banner of `program_name` built for `console_name` ("Windows",
    "DOS"): the banner fixture is the Linux program's, and the credit line
    names the console the program is built for."""
    path = os.path.join(source, "tests", "fixtures",
                        "banner-" + program_name + ".txt")
    return read(path).replace(b"the Linux console",
                              b"the " + console_name.encode() + b" console")


# Taglines that exercise the text form: LF and CR LF line ends, a CR inside
# a line, a line too long for one record, a first short line with the
# line-break marker (so the next short one is branded), a tagline shown on
# two lines when chosen, and a last line without LF.
MIXED = (b"Short\xe3marked\n"
         b"A tagline with CR LF\r\n"
         b"Carriage\rreturn inside\n"
         + b"L" * 70 + b"\n"
         b"Brand me\n"
         b"Roses are red\xe3Violets are blue\n"
         b"no line end at the end")
# The same with text after 0x1A, which is never read.
MIXED_WITH_EOF = MIXED.replace(b"Brand me\n", b"Brand me\n\x1aNever read\n")
