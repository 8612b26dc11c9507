"""What the tests that run the built programs share: reading and writing
files, a directory's contents, the banner a build shows, the model's run
that matches what a program did, and tagline files that exercise the text
form, fixed and random."""

import os

import model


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


def expected_run(program, original, seeds, banner, stdout, rewritten):
    """What the model gives for a run of `program` on the tagline file
    `original`: its standard output, with CR LF line ends, and the file it
    leaves. The seed is the one of `seeds` (those of the clock while the
    run went on) that gives `stdout` and `rewritten`, or else the first."""
    for seed in seeds:
        out, written = model.run(program, original, seed, banner)
        if stdout == model.crlf(out) and rewritten == written:
            return stdout, rewritten
    out, written = model.run(program, original, seeds[0], banner)
    return model.crlf(out), written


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


# A UTF-8 tagline file with a byte-order mark and LF line ends: a first
# short tagline in Japanese, whose 0xE3 bytes are no line-break marker,
# characters that code page 437 has not, the marker pi and a long line.
UTF8 = ("\ufeffこんにちは、世界\n"
        "Café “naïve” Кот 日本 😀\n"
        "Roses are redπViolets are blue\n"
        + "Ü" * 60 + "\n"
        "no line end at the end").encode()
# The same without the byte-order mark, with CR LF line ends.
UTF8_CRLF = UTF8[3:].replace(b"\n", b"\r\n")


# Random tagline files are made of the bytes that mean something to the
# program (CR, LF, 0x1A, the line-break marker, zero bytes) around lines
# whose lengths sit at the branding bounds.
def random_line(rng):
    length = rng.choice([0, 1, 5, 41, 42, 43, 44, 45, 56, 57, 58, 59, 200])
    line = bytearray(rng.choices(b"abc xyz\x82\x94\xff", k=length))
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        if line:
            line[rng.randrange(len(line))] = rng.choice(b"\r\x00\xe3\x1a")
    return bytes(line)


def random_file(rng):
    count = rng.choice([0, 1, 2, 3, 8] + [30] * 10 + [1000, 1001, 2000, 2001])
    lines = [random_line(rng) for _ in range(count)]
    ends = [rng.choice([b"\r\n", b"\r\n", b"\n", b"\r\r\n"]) for _ in lines]
    data = b"".join(line + end for line, end in zip(lines, ends))
    if data and rng.random() < 0.4:
        data = data[:-rng.choice([1, 2])]  # no line end at the end
    return data
