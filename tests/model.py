"""A small model of one run, written apart from the program: what a run
seeded with a given value shows and what it makes of the tagline file.
The program tests' expected bytes (fixtures/make_expected.py) and the
Windows tests both come from it.

The model works on characters. A code page 437 file is read as Latin-1,
one character a byte, so that its bytes come back as they were; a UTF-8
file (one that starts with the byte-order mark, or whose text is valid
UTF-8 holding a character beyond ASCII, or, on Unix, ASCII with LF line
ends) is read as UTF-8, each byte that is not UTF-8 a character of its own,
and its run uses the code page 437 characters of the marker, the fill and
the tag, and shows the program's texts in UTF-8. Every file whose line ends
are LF alone keeps them. `unix` tells whether the run is the Linux
program's."""

from veko_programs import (CANNOT_OPEN, LEECH, PROGRAMS, RANDOMIZING,
                           SCRAMBLED, SEARCHING, TOO_MANY, found, tag,
                           wide_text)

BRANDED_LENGTH = 58
CAPACITY = 2000
BOM = "\ufeff"
UTF8_BOM = BOM.encode()

TAGS = {program: tag(program) for program in PROGRAMS}


def utf8_form(data):
    """The UTF-8 form of code page 437 `data`: each byte from 0x80 on as the
    UTF-8 of its code page 437 character, every other byte as it is."""
    return b"".join(bytes([b]) if b < 0x80 else bytes([b]).decode("cp437").encode()
                    for b in data)


class Form:
    """How a run reads the tagline file `data` and writes text."""

    def __init__(self, data, unix):
        text = data.split(b"\x1a", 1)[0]
        ascii_only = max(text, default=0) < 0x80
        try:
            text.decode()
            valid = True
        except UnicodeDecodeError:
            valid = False
        self.bom = text.startswith(UTF8_BOM)
        self.lf = b"\n" in text and b"\r\n" not in text
        self.utf8 = (self.bom or (valid and not ascii_only)
                     or (unix and ascii_only and self.lf))
        self.codec = "utf-8" if self.utf8 else "latin-1"
        self.text = text[len(UTF8_BOM) if self.bom else 0:].decode(
            self.codec, "surrogateescape")
        self.marker = self.program_text(b"\xe3")
        self.fill = self.program_text(b"\xff")

    def program_text(self, cp437):
        """The program's code page 437 text `cp437` as characters of the run."""
        return cp437.decode("cp437" if self.utf8 else "latin-1")

    def encode(self, text):
        return text.encode(self.codec, "surrogateescape")


def wide_encoding(data):
    """The wide encoding, "UTF-16" or "UTF-32", that the byte-order mark at
    the start of the tagline file `data` names; None where there is none,
    or where the first line is a code page 437 branded record, 57 bytes
    ending in the tag's 0xFE."""
    text = data.split(b"\x1a", 1)[0]
    if text.startswith((b"\xff\xfe\0\0", b"\0\0\xfe\xff")):
        return "UTF-32"
    if not text.startswith((b"\xff\xfe", b"\xfe\xff")):
        return None
    after = text[57:]
    if after.startswith(b"\r"):
        after = after[1:]
    if text[56:57] == b"\xfe" and after.startswith(b"\n"):
        return None
    return "UTF-16"


def records_of(text):
    """The records of a tagline file's text read in text form: CR dropped,
    each line with its LF one record."""
    records = [line + "\n" for line in text.replace("\r", "").split("\n")]
    records[-1] = records[-1][:-1]
    if not records[-1]:
        records.pop()
    return records


def brand(records, tag, fill, marker):
    """Brands the first short record without a line-break marker."""
    width = BRANDED_LENGTH - 1 - len(tag)
    for i, record in enumerate(records):
        if len(record) + len(tag) >= BRANDED_LENGTH + 1 or marker in record:
            continue
        text = record[:-1] if record.endswith("\n") else record
        start = (BRANDED_LENGTH + 1 - len(record) - len(tag)) // 2
        if start + len(text) > width:
            continue
        field = fill * start + text + fill * (width - start - len(text))
        return records[:i] + [field + tag + "\n"] + records[i + 1:]
    return records


class Draws:
    def __init__(self, seed):
        self.state = seed

    def index(self, n):
        self.state = (self.state * 22695477 + 1) & 0xFFFFFFFF
        return n * ((self.state >> 16) & 0x7FFF) // 32768


def scramble(records, seed):
    """Returns the chosen record (or None) and the written file's text."""
    draws = Draws(seed)
    slots = list(records)
    choice = draws.index(len(slots))
    chosen = slots[choice] if slots else None
    written = ""
    for n in range(len(slots), 0, -1):
        c = draws.index(n)
        record = slots[c]
        written += record
        if n > 1 and not record.endswith("\n"):
            written += "\n"
        slots[c] = slots[n - 1]
    return chosen, written


def crlf(text):
    return text.replace(b"\n", b"\r\n")


def run(program, data, seed, banner, unix):
    """What a run on the tagline file `data` (None: there is none) shows
    and the file it leaves, with LF as the line end. `banner` is the
    banner with the two lines under it, in code page 437."""
    if data is None:
        return banner + CANNOT_OPEN, None
    wide = wide_encoding(data)
    if wide:
        return banner + SEARCHING + wide_text(wide), data
    form = Form(data, unix)
    tag = form.program_text(TAGS[program])
    out = form.program_text(banner) + SEARCHING.decode()
    records = records_of(form.text)
    if len(records) > CAPACITY:
        out += TOO_MANY.decode()
        return form.encode(out), data
    records = brand(records, tag, form.fill, form.marker)
    out += found(len(records)).decode()
    if len(records) > 1000:
        out += LEECH.decode()
    out += RANDOMIZING.decode()
    chosen, written = scramble(records, seed)
    out += SCRAMBLED.decode()
    out += "\n" + tag + " "
    if chosen is not None:
        out += chosen.replace(form.marker, "\n")
    written = form.encode((BOM if form.bom else "") + written)
    return form.encode(out), written if form.lf else crlf(written)


def matching_run(program, original, seeds, banner, stdout, rewritten, unix):
    """What the model gives for a run of `program` on the tagline file
    `original`: its standard output, with CR LF line ends, and the file it
    leaves. The seed is the one of `seeds` (those of the clock while the
    run went on) that gives `stdout` and `rewritten`, or else the first."""
    for seed in seeds:
        out, written = run(program, original, seed, banner, unix)
        if stdout == crlf(out) and rewritten == written:
            return stdout, rewritten
    out, written = run(program, original, seeds[0], banner, unix)
    return crlf(out), written
