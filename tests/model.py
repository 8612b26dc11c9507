"""A small model of one run, written apart from the program: what a run
seeded with a given value shows and what it makes of the tagline file.
The program tests' expected bytes (fixtures/make_expected.py) and the
Windows tests both come from it."""

FILL = 0xFF
MARKER = 0xE3
BRANDED_LENGTH = 58
CAPACITY = 2000

TAGS = {
    "veko": b"\xfe VEKO v1.05 \xfe",
    "veko286": b"\xfe VEKO\xfd v1.05 \xfe",
}


def records_of(data):
    """The records of a tagline file read in text form: CR dropped, the
    text ended by 0x1A, each line with its LF one record."""
    text = data.split(b"\x1a", 1)[0].replace(b"\r", b"")
    records = [line + b"\n" for line in text.split(b"\n")]
    records[-1] = records[-1][:-1]
    if not records[-1]:
        records.pop()
    return records


def brand(records, tag):
    """Brands the first short record without a line-break marker."""
    width = BRANDED_LENGTH - 1 - len(tag)
    for i, record in enumerate(records):
        if len(record) + len(tag) >= BRANDED_LENGTH + 1 or MARKER in record:
            continue
        text = record[:-1] if record.endswith(b"\n") else record
        start = (BRANDED_LENGTH + 1 - len(record) - len(tag)) // 2
        if start + len(text) > width:
            continue
        field = bytearray([FILL] * width)
        field[start:start + len(text)] = text
        return records[:i] + [bytes(field) + tag + b"\n"] + records[i + 1:]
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
    written = b""
    for n in range(len(slots), 0, -1):
        c = draws.index(n)
        record = slots[c]
        written += record
        if n > 1 and not record.endswith(b"\n"):
            written += b"\n"
        slots[c] = slots[n - 1]
    return chosen, written


def crlf(text):
    return text.replace(b"\n", b"\r\n")


def run(program, data, seed, banner):
    """What a run on the tagline file `data` (None: there is none) shows
    and the file it leaves, with LF as the line end. `banner` is the
    banner with the two lines under it."""
    out = banner
    if data is None:
        out += (b"\n  Unable to open TAGLINES.MR !!!!\n"
                b"\n  Next time, make sure it's in the current directory.\n")
        return out, None
    out += b"\n  Searching TAGLINES.MR ...\n"
    records = records_of(data)
    if len(records) > CAPACITY:
        out += b"\nYou have more than 2000 taglines!\nI can't handle it!\n"
        return out, data
    records = brand(records, TAGS[program])
    out += b"\n  I FOUND %d TAGLINES!!!!\n" % len(records)
    if len(records) > 1000:
        out += b"\n  GAWD!  Whutta tagline LEEEEEEEECH!\n"
    out += b"\n  Randomizing TAGLINES.MR...\n"
    chosen, written = scramble(records, seed)
    out += b"\n  TAGLINES.MR  has been scrambled!\n"
    out += b"\n" + TAGS[program] + b" "
    if chosen is not None:
        out += chosen.replace(bytes([MARKER]), b"\n")
    return out, crlf(written)
