#!/usr/bin/python3
"""Runs a DOS .COM program as DOS runs it under a memory manager, in
virtual 8086 mode, and reports what that mode would refuse.

usage: v86_check.py PROGRAM.COM FOLDER [options]   (--help tells them)

The program is loaded as DOS loads a .COM file: its program segment prefix
at offset 0 of the segment, the program at 0x100, every segment register on
that segment, the stack at the segment's top with a zero word on it, and
all conventional memory up to segment 0xA000 its own. Unicorn's x86
processor runs it in true virtual 8086 mode, entered from protected mode by
an IRET, so that the processor itself refuses what that mode refuses. The
machine's monitor keeps IOPL at 3, as EMM386 and JEMM run DOS, so that
CLI, STI, PUSHF, POPF, INT and IRET need not trap to it and run as in real
mode: the only instructions refused are then the privileged ones (moves to
and from the control, debug and test registers, LGDT, LIDT, LLDT, LTR,
LMSW, CLTS, HLT, INVD, WBINVD, INVLPG, RDMSR and WRMSR). SMSW is not
privileged and shows the protection bit set. Ports are the monitor's
business: IN and OUT read 0xFF and write nothing, and are not counted.

The processor does not check segment limits, so every memory access is
looked at here: one whose offset within its segment (the effective address
of its operand, or of a string instruction's source or destination, or the
stack pointer, 32-bit address-size overrides included) passes 0xFFFF, or
whose bytes run past 0xFFFF, is refused, as the processor's limit check in
virtual 8086 mode would refuse it. Where an instruction reaches memory
through more than one segment register the same way (a CMPS reads through
DS and ES), an access within the limit of any of them passes.

DOS (int 21h) and the BIOS (int 10h, 16h, 1Ah, 11h, 12h) are served by the
check against FOLDER as drive C, its current directory, with names
upper-cased as DOS makes them, and DOS's memory blocks as DOS keeps them,
from a BIOS data area of a colour text screen of 80 by 25 with no key
waiting. The multiplex interrupt (int 2Fh) answers that nothing is
installed, XMS's check (AX=4300h) among them: there is no XMS driver. The
clock stands still at the given date and time. Standard output is a file
whose bytes are kept; standard error and the BIOS's screen writes go to
the screen, whose rows are kept too. An interrupt the program has taken
over itself goes to its handler. A call the check does not serve, or a
read of a key, ends the run and is told.

The check does not emulate: the interrupts of the timer and the keyboard
(no time passes, no key is pressed), a second drive, a current folder
other than FOLDER and searches in other folders, file sharing or locks,
the EMS and XMS drivers, and the critical error handler (no disk fails).
"""

import argparse
import calendar
import ctypes
import datetime
import gc
import os
import stat
import struct
import sys

import capstone
from capstone import x86_const as cs86
from unicorn import (UC_ARCH_X86, UC_HOOK_BLOCK, UC_HOOK_CODE,
                     UC_HOOK_INSN_INVALID, UC_HOOK_INTR,
                     UC_HOOK_MEM_READ, UC_HOOK_MEM_WRITE, UC_MEM_READ,
                     UC_MODE_32, Uc, UcError)
from unicorn import unicorn as binding
from unicorn import x86_const as uc86

# The memory of the machine: conventional memory, the adapters' and the
# BIOS's areas, and the 64 KiB above 1 MiB that segment 0xFFFF reaches.
MEMORY_SIZE = 0x110000
TOP_OF_MEMORY = 0xA000  # the segment conventional memory ends at
VIDEO = 0xB8000
COLUMNS, ROWS = 80, 25
# Every interrupt vector points at its own "int n; iret" in the BIOS's
# segment, which the check serves; a vector the program changes is its own.
BIOS_SEGMENT = 0xF000
STUBS = 0x1000  # offset of the stubs in the BIOS segment, 4 bytes each
# Where the machine enters virtual 8086 mode from protected mode: an IRET
# at ENTRY whose frame lies at FRAME.
ENTRY = 0x600
FRAME = 0x700
NEVER = 0x10FFFF  # an address the program never reaches, where emulation would end
VM_FLAG = 1 << 17
IOPL3 = 3 << 12
INTERRUPT_FLAG = 1 << 9
CARRY, ZERO = 1, 1 << 6
# What SMSW and a move from CR0 show: the processor's extension type set,
# and in virtual 8086 mode the protection bit.
MSW_REAL, MSW_V86 = 0x0010, 0x0011
# The run's defaults: the frozen clock, the most instructions it may run,
# and the program's segment, that of a DOS with its drivers loaded high.
CLOCK = datetime.datetime(2026, 1, 2, 3, 4, 5)
LIMIT = 200_000_000
PSP = 0x0800

REGISTERS = {
    "ax": uc86.UC_X86_REG_AX, "bx": uc86.UC_X86_REG_BX,
    "cx": uc86.UC_X86_REG_CX, "dx": uc86.UC_X86_REG_DX,
    "si": uc86.UC_X86_REG_SI, "di": uc86.UC_X86_REG_DI,
    "bp": uc86.UC_X86_REG_BP, "sp": uc86.UC_X86_REG_SP,
    "eax": uc86.UC_X86_REG_EAX, "ebx": uc86.UC_X86_REG_EBX,
    "ecx": uc86.UC_X86_REG_ECX, "edx": uc86.UC_X86_REG_EDX,
    "esi": uc86.UC_X86_REG_ESI, "edi": uc86.UC_X86_REG_EDI,
    "ebp": uc86.UC_X86_REG_EBP, "esp": uc86.UC_X86_REG_ESP,
    "cs": uc86.UC_X86_REG_CS, "ds": uc86.UC_X86_REG_DS,
    "es": uc86.UC_X86_REG_ES, "ss": uc86.UC_X86_REG_SS,
    "fs": uc86.UC_X86_REG_FS, "gs": uc86.UC_X86_REG_GS,
    "ip": uc86.UC_X86_REG_IP, "flags": uc86.UC_X86_REG_EFLAGS,
}
NAMES = {number: name for name, number in REGISTERS.items()}
AX, BX, CX, DX = (REGISTERS[r] for r in ("ax", "bx", "cx", "dx"))
SI, DI, SP = REGISTERS["si"], REGISTERS["di"], REGISTERS["sp"]
CS, DS, ES, SS = (REGISTERS[r] for r in ("cs", "ds", "es", "ss"))
IP, EIP, FLAGS = REGISTERS["ip"], uc86.UC_X86_REG_EIP, REGISTERS["flags"]

PRIVILEGED = {"lgdt", "lidt", "lldt", "ltr", "lmsw", "clts", "hlt", "invd",
              "wbinvd", "invlpg", "rdmsr", "wrmsr"}
PORTS = ("in", "out")
# The prefixes of segments, operand and address sizes.
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67}
PUSHING = ("push", "call", "lcall", "enter")
POPPING = ("pop", "ret", "lret", "iret", "leave")
STACK_BASES = {"bp", "ebp", "sp", "esp"}

# DOS's error codes.
FILE_NOT_FOUND, PATH_NOT_FOUND, ACCESS_DENIED = 2, 3, 5
INVALID_HANDLE, NO_MEMORY, BAD_BLOCK = 6, 8, 9
NO_MORE_FILES, FILE_EXISTS = 18, 80
READ_ONLY, HIDDEN, SYSTEM, DIRECTORY, ARCHIVE = 0x01, 0x02, 0x04, 0x10, 0x20
# The device information of the standard handles: the console, and a
# file on drive C not yet written.
CONSOLE_DEVICE = 0x80D3
FILE_ON_C = 0x0042


class Stop(Exception):
    """Ends the emulation from inside a service, with why."""


def calibration():
    """How this unicorn behaves where the check depends on it: the offset in
    a saved context of the processor's note of the last exception, which
    makes the next one a double fault unless it is cleared, as the
    processor clears it once an exception has been delivered; and whether
    the EIP that a memory hook reads is the linear address of the
    instruction rather than its offset."""
    uc = Uc(UC_ARCH_X86, UC_MODE_32)
    uc.mem_map(0, 0x20000)
    segment = 0x1000
    # mov al, [0]; hlt
    uc.mem_write(segment * 16 + 0x100, bytes.fromhex("a00000f4"))
    enter_v86(uc, segment, 0x100, segment, 0xFFFE)
    before = bytes(uc.context_save())
    seen = {}

    def interrupt(uc, number, _):
        seen["after"] = bytes(uc.context_save())
        uc.emu_stop()

    def memory(uc, access, address, size, value, _):
        if address == segment * 16:
            seen["eip"] = uc.reg_read(EIP)

    uc.hook_add(UC_HOOK_INTR, interrupt)
    uc.hook_add(UC_HOOK_MEM_READ, memory)
    uc.emu_start(ENTRY, NEVER, count=10)
    after = seen["after"]
    offsets = [at for at in range(0, len(before) - 3, 4)
               if struct.unpack_from("<i", before, at)[0] == -1
               and struct.unpack_from("<i", after, at)[0] == 13]
    if len(offsets) != 1:
        sys.exit("v86_check: this unicorn's saved context is not understood")
    return offsets[0], seen["eip"] == segment * 16 + 0x100


def enter_v86(uc, segment, ip, stack_segment, sp):
    """Makes `uc`, in protected mode at privilege 0, enter virtual 8086 mode
    at `segment`:`ip` with IOPL 3 once it runs from ENTRY."""
    uc.mem_write(ENTRY, b"\xcf")  # iretd
    uc.mem_write(FRAME, struct.pack(
        "<9I", ip, segment, VM_FLAG | IOPL3 | INTERRUPT_FLAG | 2, sp,
        stack_segment, segment, segment, segment, segment))
    uc.reg_write(uc86.UC_X86_REG_ESP, FRAME)


class Block:
    """A piece of code run straight through: where each instruction lies,
    and their count."""

    def __init__(self, instructions):
        self.index = {address: i for i, address in enumerate(instructions)}
        self.count = len(instructions)


class Site:
    """One instruction that broke a rule, and how often it did."""

    def __init__(self, kind, segment, offset, text, detail, instructions):
        self.kind = kind  # "privileged", "offset", "call"
        self.segment, self.offset = segment, offset
        self.text = text
        self.detail = detail
        # The instructions run before it first broke it, each repetition of
        # a string instruction one.
        self.first = instructions
        self.times = 0

    def __repr__(self):
        return "<%s>" % self

    def __str__(self):
        what = {"privileged": "privileged instruction",
                "offset": "offset past FFFFh",
                "call": "DOS buffer past FFFFh"}[self.kind]
        return "%s at %04X:%04X after %s instructions: %s%s" % (
            what, self.segment, self.offset, "{:,}".format(self.first),
            self.text, " (%s)" % self.detail if self.detail else "")


class Result:
    """What a run gave: `status` is None where it did not end, with `ended`
    saying why; `sites` the instructions that broke a rule, in the order
    they first did."""

    def __init__(self):
        self.status = None
        self.ended = ""
        self.stdout = bytearray()
        self.stderr = bytearray()
        self.screen = []
        self.sites = []
        self.instructions = 0
        self.calls = {}  # "int 21h/3Dh" -> times

    def violations(self, kind=None):
        return [s for s in self.sites if kind is None or s.kind == kind]

    def summary(self):
        privileged = self.violations("privileged")
        offsets = self.violations("offset") + self.violations("call")
        lines = ["%d privileged sites (%d times), %d sites past offset FFFFh "
                 "(%s accesses)" % (len(privileged),
                                    sum(s.times for s in privileged),
                                    len(offsets),
                                    "{:,}".format(sum(s.times for s in offsets)))]
        lines += ["  %s, %d times" % (s, s.times) for s in self.sites]
        return "\n".join(lines)


class Screen:
    """The text screen in video memory, as the BIOS keeps it: 80 by 25
    cells of a character and its colours, and a cursor."""

    def __init__(self, uc):
        self.uc = uc
        self.row = self.column = 0
        self.shape = 0x0607
        self.clear(0, 0, ROWS - 1, COLUMNS - 1, 0x07)

    def cell(self, row, column):
        return VIDEO + (row * COLUMNS + column) * 2

    def clear(self, top, left, bottom, right, attribute):
        for row in range(top, bottom + 1):
            width = right - left + 1
            self.uc.mem_write(self.cell(row, left),
                              bytes([0x20, attribute]) * width)

    def scroll(self, lines, top, left, bottom, right, attribute, up=True):
        height = bottom - top + 1
        width = (right - left + 1) * 2
        if lines == 0 or lines >= height:
            self.clear(top, left, bottom, right, attribute)
            return
        rows = [bytes(self.uc.mem_read(self.cell(r, left), width))
                for r in range(top, bottom + 1)]
        rows = rows[lines:] if up else rows[:-lines]
        blank = bytes([0x20, attribute]) * (width // 2)
        rows = rows + [blank] * lines if up else [blank] * lines + rows
        for r, data in zip(range(top, bottom + 1), rows):
            self.uc.mem_write(self.cell(r, left), data)

    def put(self, character, attribute=None, times=1):
        at = self.cell(self.row, self.column)
        for i in range(min(times, COLUMNS * ROWS - (at - VIDEO) // 2)):
            self.uc.mem_write(at + 2 * i, bytes([character]))
            if attribute is not None:
                self.uc.mem_write(at + 2 * i + 1, bytes([attribute]))

    def teletype(self, character):
        """Shows `character` as the BIOS's teletype output does."""
        if character == 0x0D:
            self.column = 0
        elif character == 0x0A:
            self.row += 1
        elif character == 0x08:
            self.column = max(self.column - 1, 0)
        elif character != 0x07:
            self.put(character)
            self.column += 1
            if self.column == COLUMNS:
                self.column = 0
                self.row += 1
        if self.row == ROWS:
            self.scroll(1, 0, 0, ROWS - 1, COLUMNS - 1, 0x07)
            self.row = ROWS - 1

    def rows(self):
        cells = bytes(self.uc.mem_read(VIDEO, COLUMNS * ROWS * 2))[::2]
        return [cells[r * COLUMNS:(r + 1) * COLUMNS].rstrip()
                for r in range(ROWS)]


def dos_name_83(name):
    """`name` as DOS keeps it: upper-cased, its name cut to 8 characters and
    its extension to 3; None where it cannot be a DOS name."""
    name = name.upper()
    if name in (".", "..") or not name:
        return None
    base, dot, extension = name.partition(".")
    if not base or "." in extension or any(
            c in '"/\\[]:|<>+=;, ' or ord(c) < 0x20 for c in base + extension):
        return None
    return base[:8] + ("." + extension[:3] if dot and extension else "")


def matches(pattern, name):
    """Whether the DOS name `name` matches the pattern `pattern` with its
    wildcards ? and *, each half on its own."""
    def half(p, n, width):
        p = p.split("*")[0] + ("?" * width if "*" in p else "")
        p, n = p.ljust(width)[:width], n.ljust(width)[:width]
        return all(a == "?" or a == b for a, b in zip(p, n))
    pb, _, pe = pattern.partition(".")
    nb, _, ne = name.partition(".")
    return half(pb, nb, 8) and half(pe, ne, 3)


class Handle:
    """What a DOS file handle stands for."""

    def __init__(self, kind, file=None, writable=False):
        self.kind = kind  # "stdin", "stdout", "stderr", "null", "file"
        self.file = file
        self.writable = writable
        self.written = False


class Machine:
    """One run of a .COM program under the check; run() gives its Result."""

    _calibration = None

    def __init__(self, program, folder, arguments="", clock=None,
                 limit=LIMIT, report_all=False, real_mode_smsw=False,
                 console=False, trace=None, psp=PSP, name="PROGRAM.COM"):
        if Machine._calibration is None:
            Machine._calibration = calibration()
        self.exception_note, self.linear_eip = Machine._calibration
        self.folder = os.path.abspath(folder)
        self.clock = clock or CLOCK
        self.limit = limit
        self.report_all = report_all
        self.msw = MSW_REAL if real_mode_smsw else MSW_V86
        self.console = console
        self.trace = trace
        self.psp = psp
        self.result = Result()
        self.hook_error = None
        self.executed = 0
        self.before_block = 0
        self.block = None
        self.blocks = {}
        self.accesses = {ENTRY: ((), ())}
        self.sites = {}
        self.disassembler = capstone.Cs(capstone.CS_ARCH_X86,
                                        capstone.CS_MODE_16)
        self.disassembler.detail = True
        self.counter = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_16)
        self.uc = Uc(UC_ARCH_X86, UC_MODE_32)
        self.uc.mem_map(0, MEMORY_SIZE)
        self.screen = Screen(self.uc)
        self.handles = {0: Handle("stdin"), 1: Handle("stdout"),
                        2: Handle("stderr"), 3: Handle("null"),
                        4: Handle("null")}
        self.attributes = {}  # host path -> hidden, system and archive bits
        self.searches = []
        self.last_error = 0
        self.dta = (psp, 0x80)
        self.blocks_of_memory = []
        self.load(program, arguments, name)

    # The machine as DOS leaves it for a .COM program.

    def load(self, program, arguments, name):
        uc, psp = self.uc, self.psp
        if len(program) > 0x10000 - 0x100 - 2:
            raise ValueError("a .COM program holds at most 65278 bytes")
        for n in range(256):
            stub = STUBS + 4 * n
            uc.mem_write(n * 4, struct.pack("<HH", stub, BIOS_SEGMENT))
            uc.mem_write(BIOS_SEGMENT * 16 + stub, bytes([0xCD, n, 0xCF, 0x90]))
        self.set_bios_data()
        # The environment, then the program's block, which reaches the top
        # of conventional memory.
        environment = psp - 0x21
        text = (b"COMSPEC=C:\\COMMAND.COM\0PATH=C:\\\0\0\x01\0C:\\" +
                name.upper().encode() + b"\0")
        uc.mem_write(environment * 16, text)
        self.blocks_of_memory = [[environment, 0x20, psp], [psp, TOP_OF_MEMORY - psp, psp]]
        self.write_memory_blocks()
        tail = arguments.encode("latin-1")[:126]
        prefix = bytearray(0x100)
        prefix[0:2] = b"\xcd\x20"
        struct.pack_into("<H", prefix, 2, TOP_OF_MEMORY)
        struct.pack_into("<H", prefix, 0x16, psp)
        prefix[0x18:0x2C] = bytes([1, 1, 1, 0, 2]) + b"\xff" * 15
        struct.pack_into("<H", prefix, 0x2C, environment)
        struct.pack_into("<HHH", prefix, 0x32, 20, 0x18, psp)
        prefix[0x50:0x53] = b"\xcd\x21\xcb"
        prefix[0x5C:0x68] = b"\0" + b" " * 11
        prefix[0x6C:0x78] = b"\0" + b" " * 11
        prefix[0x80] = len(tail)
        prefix[0x81:0x81 + len(tail) + 1] = tail + b"\r"
        uc.mem_write(psp * 16, bytes(prefix))
        uc.mem_write(psp * 16 + 0x100, program)
        uc.mem_write(psp * 16 + 0xFFFE, b"\0\0")
        enter_v86(uc, psp, 0x100, psp, 0xFFFE)
        for register, value in ((CX, 0xFF), (DX, psp), (SI, 0x100),
                                (DI, 0xFFFE), (REGISTERS["bp"], 0x91C)):
            uc.reg_write(register, value)
        self.program_size = len(program)

    def set_bios_data(self):
        seconds = (self.clock.hour * 3600 + self.clock.minute * 60 +
                   self.clock.second)
        ticks = seconds * 1193180 // 65536
        bda = bytearray(0x100)
        struct.pack_into("<H", bda, 0x10, 0x0021)  # a colour adapter, a disk drive
        struct.pack_into("<H", bda, 0x13, 640)
        struct.pack_into("<HH", bda, 0x1A, 0x1E, 0x1E)  # no key waiting
        bda[0x49] = 3
        struct.pack_into("<HHH", bda, 0x4A, COLUMNS, 4096, 0)
        struct.pack_into("<H", bda, 0x60, 0x0607)
        struct.pack_into("<H", bda, 0x63, 0x3D4)
        struct.pack_into("<I", bda, 0x6C, ticks)
        struct.pack_into("<HH", bda, 0x80, 0x1E, 0x3E)
        bda[0x84] = ROWS - 1
        struct.pack_into("<H", bda, 0x85, 16)
        self.uc.mem_write(0x400, bytes(bda))

    def write_memory_blocks(self):
        for i, (segment, size, owner) in enumerate(self.blocks_of_memory):
            last = i == len(self.blocks_of_memory) - 1
            self.uc.mem_write((segment - 1) * 16, struct.pack(
                "<cHH3x8s", b"Z" if last else b"M", owner, size,
                b"VEKO" if owner else b""))

    # Running.

    def run(self):
        try:
            return self.emulate()
        finally:
            # The engine, which the binding's callbacks refer back to, is
            # closed by the garbage collector: here, not while another
            # machine runs, from inside that machine's hooks.
            for handle in self.handles.values():
                if handle.file is not None:
                    handle.file.close()
            self.hot_hooks = self.read_register = None
            self.uc = self.screen.uc = None
            gc.collect()

    def emulate(self):
        uc = self.uc
        self.bind_hot_hooks()
        uc.hook_add(UC_HOOK_INTR, self.on_interrupt)
        uc.hook_add(UC_HOOK_INSN_INVALID, self.on_invalid_instruction)
        if self.msw == MSW_REAL:
            self.hook_smsw()
        try:
            uc.emu_start(ENTRY, NEVER)
        except UcError as error:
            if not self.result.ended:
                self.end("the processor stopped: %s at %s" % (
                    error, self.here()))
        if self.hook_error is not None:
            raise self.hook_error
        if not self.result.ended:
            self.end("the emulation ended without the program ending")
        result = self.result
        result.instructions = self.executed
        result.screen = self.screen.rows()
        result.sites = sorted(self.sites.values(), key=lambda s: s.first)
        return result

    def bind_hot_hooks(self):
        """Hooks every block run and every memory access. They run some
        million times a run, so they are bound to the library's C entry
        points directly: the binding's own wrappers, and its reading of
        registers, take about twice as long."""
        handle = self.uc._uch
        value = ctypes.c_uint64()
        reference = ctypes.byref(value)
        read_register = binding._uc.uc_reg_read

        # The library writes only the register's own bytes.
        def read(register, mask=0xFFFF):
            read_register(handle, register, reference)
            return value.value & mask
        self.read_register = read

        def guarded(function):
            def call(*arguments):
                try:
                    function(*arguments)
                except BaseException as error:  # stops the run, then raised
                    self.hook_error = error
                    self.uc.emu_stop()
            return call
        self.hot_hooks = [
            (UC_HOOK_BLOCK, binding.UC_HOOK_CODE_CB(guarded(self.on_block))),
            (UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
             binding.UC_HOOK_MEM_ACCESS_CB(guarded(self.on_memory)))]
        for kind, callback in self.hot_hooks:
            hook = binding.uc_hook_h()
            status = binding._uc.uc_hook_add(
                handle, ctypes.byref(hook), kind, callback, None,
                ctypes.c_uint64(1), ctypes.c_uint64(0))
            if status != 0:
                raise UcError(status)

    def end(self, why, status=None):
        if not self.result.ended:
            self.result.ended = why
            self.result.status = status
        self.uc.emu_stop()

    def here(self):
        return "%04X:%04X" % (self.uc.reg_read(CS), self.uc.reg_read(IP))

    def instruction(self, linear):
        """The instruction at the linear address `linear`, decoded with its
        operands, with its offset taken from CS."""
        code = bytes(self.uc.mem_read(linear, min(16, MEMORY_SIZE - linear)))
        offset = linear - self.uc.reg_read(CS) * 16
        for found in self.disassembler.disasm(code, offset & 0xFFFF, 1):
            return found
        return None

    @staticmethod
    def text(instruction):
        if instruction is None:
            return "(not an instruction)"
        return ("%s %s" % (instruction.mnemonic, instruction.op_str)).strip()

    def on_block(self, _, address, size, data):
        if address == ENTRY:
            return
        block = self.blocks.get((address, size))
        if block is None:
            code = bytes(self.uc.mem_read(address, size))
            block = Block([a for a, _, _, _ in
                           self.counter.disasm_lite(code, address)])
            self.blocks[(address, size)] = block
        self.before_block = self.executed
        self.executed += block.count
        self.block = block
        if self.executed > self.limit:
            self.end("the limit of %s instructions was reached at %s" % (
                "{:,}".format(self.limit), self.here()))

    def at_instruction(self, linear):
        """Counts the instructions of the current block up to the one at
        `linear` as run, and none after it. Returns that count."""
        if self.block is not None and linear in self.block.index:
            self.executed = self.before_block + self.block.index[linear]
        return self.executed

    def record(self, kind, linear, text, detail):
        """Notes a broken rule at the instruction at `linear`; stops the run
        unless every violation is reported."""
        key = (kind, linear)
        site = self.sites.get(key)
        if site is None:
            count = self.at_instruction(linear)
            cs = self.uc.reg_read(CS)
            site = Site(kind, cs, (linear - cs * 16) & 0xFFFF, text, detail,
                        count)
            self.sites[key] = site
        site.times += 1
        if not self.report_all:
            self.end("the first violation: %s" % site)

    # Memory accesses.

    def access_info(self, linear):
        """The segment registers that the instruction at `linear` reads and
        writes memory through."""
        instruction = self.instruction(linear)
        reads, writes = [], []
        if instruction is not None:
            for operand in instruction.operands:
                if operand.type != cs86.X86_OP_MEM:
                    continue
                if operand.mem.segment:
                    segment = instruction.reg_name(operand.mem.segment)
                elif (operand.mem.base and instruction.reg_name(
                        operand.mem.base) in STACK_BASES):
                    segment = "ss"
                else:
                    segment = "ds"
                if operand.access & capstone.CS_AC_READ:
                    reads.append(REGISTERS[segment])
                if operand.access & capstone.CS_AC_WRITE:
                    writes.append(REGISTERS[segment])
            if instruction.mnemonic.startswith(PUSHING):
                writes.append(SS)
            if instruction.mnemonic.startswith(POPPING):
                reads.append(SS)
            if instruction.mnemonic.startswith("xlat"):
                reads.append(DS)
        # What capstone does not list the instruction reaches through its
        # data segment or its stack.
        info = (tuple(reads) or (DS, SS), tuple(writes) or (DS, SS),
                instruction)
        self.accesses[linear] = info
        return info

    def on_memory(self, _, access, address, size, value, data):
        read = self.read_register
        linear = read(EIP, 0xFFFFFFFF)
        if not self.linear_eip:
            linear += read(CS) * 16
        info = self.accesses.get(linear)
        if info is None:
            info = self.access_info(linear)
        segments = info[0] if access == UC_MEM_READ else info[1]
        for register in segments:
            offset = (address - (read(register) << 4)) & 0xFFFFFFFF
            if offset + size <= 0x10000:
                return
        if not segments:
            return
        site = self.sites.get(("offset", linear))
        if site is not None and self.report_all:
            site.times += 1
            return
        register = segments[0]
        offset = (address - (read(register) << 4)) & 0xFFFFFFFF
        self.record("offset", linear, self.text(info[2]), "%s:%08X, %d bytes%s" % (
            NAMES[register], offset, size,
            "" if access == UC_MEM_READ else ", written"))

    def check_buffer(self, segment, offset, size, what):
        """Refuses a DOS call's buffer that runs past the end of its segment,
        as DOS would reach it with 16-bit offsets."""
        if offset + size > 0x10000:
            linear = self.call_site()
            self.record("call", linear, self.text(self.instruction(linear)),
                        "%s %04X:%04X, %d bytes" % (what, segment, offset, size))

    def call_site(self):
        return self.uc.reg_read(CS) * 16 + ((self.uc.reg_read(IP) - 2) & 0xFFFF)

    # Interrupts and exceptions.

    def clear_exception(self):
        """Clears the processor's note of the exception just taken, as its
        delivery would have, so that the next one is no double fault."""
        context = self.uc.context_save()
        ctypes.memmove(context.context.value + self.exception_note,
                       struct.pack("<i", -1), 4)
        self.uc.context_restore(context)

    def on_interrupt(self, uc, number, _):
        ip = uc.reg_read(IP)
        cs = uc.reg_read(CS)
        linear = cs * 16 + ip
        before = bytes(uc.mem_read(cs * 16 + ((ip - 2) & 0xFFFF), 2))
        software = (before == bytes([0xCD, number]) or
                    (number == 3 and before[1] == 0xCC) or
                    (number == 4 and before[1] == 0xCE))
        try:
            if software:
                self.at_instruction(cs * 16 + ((ip - 2) & 0xFFFF))
                self.software_interrupt(number)
            else:
                self.exception(number, linear)
        except Stop as stop:
            self.end(str(stop))

    def test_register_move(self, linear):
        """The text and size of a move to or from a test register at
        `linear`, which capstone does not decode; None for anything else."""
        code = bytes(self.uc.mem_read(linear, 8))
        at = 0
        while at < 4 and code[at] in PREFIXES:
            at += 1
        if code[at] == 0x0F and code[at + 1] in (0x24, 0x26):
            return ("mov %s a test register" % ("from" if code[at + 1] == 0x24 else "to"),
                    at + 3)
        return None

    def on_invalid_instruction(self, uc, _):
        """Takes an invalid opcode exception, which unicorn reports apart:
        those of LLDT, LTR and the test registers in this mode among them.
        Returns whether the run goes on."""
        try:
            self.exception(6, uc.reg_read(CS) * 16 + uc.reg_read(IP))
        except Stop as stop:
            self.end(str(stop))
        return not self.result.ended

    def exception(self, number, linear):
        uc = self.uc
        instruction = self.instruction(linear)
        mnemonic = instruction.mnemonic if instruction else ""
        names = [instruction.reg_name(o.reg) for o in instruction.operands
                 if o.type == cs86.X86_OP_REG] if instruction else []
        moves_special = mnemonic == "mov" and any(
            n[:2] in ("cr", "dr") for n in names)
        test_register = self.test_register_move(linear) if not instruction else None
        if number in (6, 13) and (mnemonic in PRIVILEGED or moves_special or
                                  test_register):
            text, size = test_register or (self.text(instruction), instruction.size)
            self.record("privileged", linear, text, "")
            if not self.report_all:
                return
            # Stepped over: a move from a control or debug register gives
            # what this mode shows, and the rest change nothing.
            if moves_special and names[1][:2] in ("cr", "dr"):
                value = self.msw if names[1] == "cr0" else 0
                uc.reg_write(REGISTERS[names[0]], value)
            if mnemonic == "rdmsr":
                uc.reg_write(uc86.UC_X86_REG_EAX, 0)
                uc.reg_write(uc86.UC_X86_REG_EDX, 0)
        elif number == 13 and (mnemonic in PORTS or
                               mnemonic.startswith(("ins", "outs"))):
            self.port(instruction)
            size = instruction.size
        else:
            raise Stop("exception %d at %s: %s" % (number, self.here(),
                                                   self.text(instruction)))
        uc.reg_write(IP, (uc.reg_read(IP) + size) & 0xFFFF)
        self.clear_exception()

    def port(self, instruction):
        """Reads 0xFF from a port, or writes to none: the monitor's own."""
        mnemonic = instruction.mnemonic
        if mnemonic == "in":
            register = instruction.reg_name(instruction.operands[0].reg)
            self.uc.reg_write(REGISTERS[register],
                              {"al": 0xFF, "ax": 0xFFFF}.get(register, 0xFFFFFFFF))
        elif not mnemonic.startswith("out"):
            raise Stop("string port instruction at %s: %s" % (
                self.here(), self.text(instruction)))

    def software_interrupt(self, number):
        uc = self.uc
        vector = struct.unpack("<HH", uc.mem_read(number * 4, 4))
        if vector != (STUBS + 4 * number, BIOS_SEGMENT):
            self.reflect(vector)
            return
        ax = uc.reg_read(AX)
        key = "int %02Xh/%02Xh" % (number, ax >> 8)
        self.result.calls[key] = self.result.calls.get(key, 0) + 1
        if self.trace:
            self.trace.write("%s at %s AX=%04X BX=%04X CX=%04X DX=%04X\n" % (
                key, self.here(), ax, uc.reg_read(BX), uc.reg_read(CX),
                uc.reg_read(DX)))
        service = {0x10: self.video, 0x11: self.equipment, 0x12: self.memory_size,
                   0x16: self.keyboard, 0x1A: self.time_of_day, 0x20: self.end_program,
                   0x21: self.dos, 0x28: lambda: None, 0x2F: self.multiplex}.get(number)
        if service is None:
            raise Stop("int %02Xh AX=%04X at %s is not served" % (
                number, ax, self.here()))
        service()

    def reflect(self, vector):
        """Runs the program's own handler of an interrupt, as real mode does."""
        uc = self.uc
        sp = uc.reg_read(SP)
        if sp < 6 and sp != 0:
            self.record("offset", self.call_site(), "int", "the interrupt's frame")
        sp = (sp - 6) & 0xFFFF
        flags = uc.reg_read(FLAGS)
        uc.mem_write(uc.reg_read(SS) * 16 + sp, struct.pack(
            "<HHH", uc.reg_read(IP), uc.reg_read(CS), flags & 0xFFFF))
        uc.reg_write(SP, sp)
        uc.reg_write(FLAGS, flags & ~(INTERRUPT_FLAG | 0x100))
        uc.reg_write(CS, vector[1])
        uc.reg_write(IP, vector[0])

    def hook_smsw(self):
        """Makes SMSW show real mode (the protection bit clear): each place
        of the program where an SMSW may start is hooked, and the
        instruction there run by the check."""
        image = bytes(self.uc.mem_read(self.psp * 16 + 0x100, self.program_size))
        starts = set()
        for at in range(len(image) - 2):
            if image[at] == 0x0F and image[at + 1] == 0x01 and (image[at + 2] >> 3) & 7 == 4:
                start = at
                starts.add(start)
                while start > 0 and image[start - 1] in PREFIXES and at - start < 4:
                    start -= 1
                    starts.add(start)
        for start in starts:
            linear = self.psp * 16 + 0x100 + start
            self.uc.hook_add(UC_HOOK_CODE, self.on_smsw, begin=linear, end=linear)

    def on_smsw(self, uc, address, size, _):
        instruction = self.instruction(address)
        if instruction is None or instruction.mnemonic != "smsw":
            return
        self.at_instruction(address)
        operand = instruction.operands[0]
        if operand.type != cs86.X86_OP_REG:
            self.end("SMSW to memory at %s is not emulated" % self.here())
            return
        uc.reg_write(REGISTERS[instruction.reg_name(operand.reg)], self.msw)
        uc.reg_write(EIP, (address - uc.reg_read(CS) * 16 + instruction.size) & 0xFFFF)

    # Services.

    def set_carry(self, carry):
        flags = self.uc.reg_read(FLAGS)
        self.uc.reg_write(FLAGS, flags | CARRY if carry else flags & ~CARRY)

    def set_zero(self, zero):
        flags = self.uc.reg_read(FLAGS)
        self.uc.reg_write(FLAGS, flags | ZERO if zero else flags & ~ZERO)

    def fail(self, error):
        self.last_error = error
        self.uc.reg_write(AX, error)
        self.set_carry(True)

    def succeed(self, ax=None):
        if ax is not None:
            self.uc.reg_write(AX, ax & 0xFFFF)
        self.set_carry(False)

    def end_program(self, status=0):
        self.end("the program ended", status)

    def equipment(self):
        self.uc.reg_write(AX, struct.unpack("<H", self.uc.mem_read(0x410, 2))[0])

    def memory_size(self):
        self.uc.reg_write(AX, 640)

    def video(self):
        uc, screen = self.uc, self.screen
        ax, bx, cx, dx = (uc.reg_read(r) for r in (AX, BX, CX, DX))
        ah, al = ax >> 8, ax & 0xFF
        if ah in (0x02, 0x03, 0x08, 0x09, 0x0A, 0x0E) and bx >> 8 != 0:
            raise Stop("int 10h AX=%04X on page %d is not served" % (ax, bx >> 8))
        if ah == 0x00:
            screen.clear(0, 0, ROWS - 1, COLUMNS - 1, 0x07)
            screen.row = screen.column = 0
            uc.mem_write(0x449, bytes([al & 0x7F]))
        elif ah == 0x01:
            screen.shape = cx
            uc.mem_write(0x460, struct.pack("<H", cx))
        elif ah == 0x02:
            screen.row, screen.column = min(dx >> 8, ROWS - 1), min(dx & 0xFF, COLUMNS - 1)
        elif ah == 0x03:
            uc.reg_write(CX, screen.shape)
            uc.reg_write(DX, screen.row << 8 | screen.column)
        elif ah == 0x05 and al == 0:
            pass
        elif ah in (0x06, 0x07):
            bottom = min(dx >> 8, ROWS - 1)
            right = min(dx & 0xFF, COLUMNS - 1)
            screen.scroll(al, cx >> 8, cx & 0xFF, bottom, right, bx >> 8,
                          up=ah == 0x06)
        elif ah == 0x08:
            at = screen.cell(screen.row, screen.column)
            character, attribute = uc.mem_read(at, 2)
            uc.reg_write(AX, attribute << 8 | character)
        elif ah in (0x09, 0x0A):
            screen.put(al, bx & 0xFF if ah == 0x09 else None, cx)
        elif ah == 0x0E:
            screen.teletype(al)
        elif ah == 0x0F:
            uc.reg_write(AX, COLUMNS << 8 | uc.mem_read(0x449, 1)[0])
            uc.reg_write(BX, bx & 0x00FF)
        else:
            raise Stop("int 10h AX=%04X at %s is not served" % (ax, self.here()))
        uc.mem_write(0x450, bytes([screen.column, screen.row]))

    def keyboard(self):
        ah = self.uc.reg_read(AX) >> 8
        if ah in (0x01, 0x11):
            self.set_zero(True)  # no key waits
        elif ah in (0x02, 0x12):
            self.uc.reg_write(AX, (ah << 8) & 0xFF00)
        elif ah in (0x00, 0x10):
            raise Stop("the program waits for a key at %s" % self.here())
        else:
            raise Stop("int 16h AH=%02Xh at %s is not served" % (ah, self.here()))

    def time_of_day(self):
        uc, clock = self.uc, self.clock
        ah = uc.reg_read(AX) >> 8

        def bcd(n):
            return (n // 10) << 4 | n % 10
        if ah == 0x00:
            ticks = struct.unpack("<I", uc.mem_read(0x46C, 4))[0]
            uc.reg_write(CX, ticks >> 16)
            uc.reg_write(DX, ticks & 0xFFFF)
            uc.reg_write(AX, 0)
        elif ah == 0x02:
            uc.reg_write(CX, bcd(clock.hour) << 8 | bcd(clock.minute))
            uc.reg_write(DX, bcd(clock.second) << 8)
            self.set_carry(False)
        elif ah == 0x04:
            uc.reg_write(CX, bcd(clock.year // 100) << 8 | bcd(clock.year % 100))
            uc.reg_write(DX, bcd(clock.month) << 8 | bcd(clock.day))
            self.set_carry(False)
        else:
            raise Stop("int 1Ah AH=%02Xh at %s is not served" % (ah, self.here()))

    def multiplex(self):
        # Nothing is installed: the installation checks (AL=0) answer so,
        # XMS's among them (AX=4300h), and so does the check for Windows.
        ax = self.uc.reg_read(AX)
        if ax & 0xFF == 0 or ax == 0x1600:
            self.uc.reg_write(AX, ax & 0xFF00)

    # DOS.

    def string(self, segment, offset, size=None, end=b"\0"):
        """The bytes at `segment`:`offset`: `size` of them, or up to `end`."""
        if size is not None:
            self.check_buffer(segment, offset, size, "buffer")
            return bytes(self.uc.mem_read(segment * 16 + offset, size))
        data = bytes(self.uc.mem_read(segment * 16 + offset, 0x10000 - offset))
        found = data.find(end)
        if found < 0:
            self.check_buffer(segment, offset, 0x10001 - offset, "text")
            raise Stop("a DOS call's text at %04X:%04X has no end" % (segment, offset))
        return data[:found]

    def dos(self):
        uc = self.uc
        ah = uc.reg_read(AX) >> 8
        service = {
            0x00: lambda: self.end_program(0), 0x02: self.put_character,
            0x06: self.console_io, 0x09: self.print_string,
            0x0B: lambda: uc.reg_write(AX, 0x0B00), 0x0D: lambda: None,
            0x0E: lambda: uc.reg_write(AX, 0x0E05), 0x19: lambda: uc.reg_write(AX, 0x1902),
            0x1A: self.set_dta, 0x25: self.set_vector, 0x2A: self.date,
            0x2C: self.time, 0x2F: self.get_dta, 0x30: self.version,
            0x33: self.break_state, 0x35: self.get_vector,
            0x3C: lambda: self.create(only_new=False), 0x3D: self.open,
            0x3E: self.close, 0x3F: self.read, 0x40: self.write,
            0x41: self.delete, 0x42: self.seek, 0x43: self.attribute,
            0x44: self.ioctl, 0x48: self.allocate, 0x49: self.free,
            0x4A: self.resize, 0x4C: lambda: self.end_program(uc.reg_read(AX) & 0xFF),
            0x4E: self.find_first, 0x4F: self.find_next,
            0x51: lambda: uc.reg_write(BX, self.psp), 0x62: lambda: uc.reg_write(BX, self.psp),
            0x56: self.rename, 0x59: self.extended_error,
            0x5B: lambda: self.create(only_new=True), 0x68: self.commit,
        }.get(ah)
        if service is None:
            raise Stop("int 21h AX=%04X at %s is not served" % (
                uc.reg_read(AX), self.here()))
        service()

    def output(self, handle, data):
        """Writes `data` to one of the standard handles."""
        if handle.kind == "stdout" and not self.console:
            self.result.stdout += data
            return
        if handle.kind == "stderr":
            self.result.stderr += data
        elif handle.kind == "stdout":
            self.result.stdout += data
        else:
            return
        for byte in data:
            self.screen.teletype(byte)
        self.uc.mem_write(0x450, bytes([self.screen.column, self.screen.row]))

    def put_character(self):
        self.output(self.handles[1], bytes([self.uc.reg_read(DX) & 0xFF]))

    def console_io(self):
        dl = self.uc.reg_read(DX) & 0xFF
        if dl == 0xFF:
            self.uc.reg_write(AX, 0x0600)
            self.set_zero(True)
        else:
            self.output(self.handles[1], bytes([dl]))

    def print_string(self):
        uc = self.uc
        self.output(self.handles[1], self.string(uc.reg_read(DS), uc.reg_read(DX),
                                                 end=b"$"))

    def set_dta(self):
        self.dta = (self.uc.reg_read(DS), self.uc.reg_read(DX))

    def get_dta(self):
        self.uc.reg_write(ES, self.dta[0])
        self.uc.reg_write(BX, self.dta[1])

    def set_vector(self):
        uc = self.uc
        uc.mem_write((uc.reg_read(AX) & 0xFF) * 4,
                     struct.pack("<HH", uc.reg_read(DX), uc.reg_read(DS)))

    def get_vector(self):
        uc = self.uc
        offset, segment = struct.unpack("<HH", uc.mem_read((uc.reg_read(AX) & 0xFF) * 4, 4))
        uc.reg_write(ES, segment)
        uc.reg_write(BX, offset)

    def date(self):
        clock = self.clock
        self.uc.reg_write(AX, 0x2A00 | (clock.weekday() + 1) % 7)
        self.uc.reg_write(CX, clock.year)
        self.uc.reg_write(DX, clock.month << 8 | clock.day)

    def time(self):
        clock = self.clock
        self.uc.reg_write(CX, clock.hour << 8 | clock.minute)
        self.uc.reg_write(DX, clock.second << 8)

    def version(self):
        self.uc.reg_write(AX, 0x0A07)  # DOS 7.10
        self.uc.reg_write(BX, 0xFD00)
        self.uc.reg_write(CX, 0)

    def break_state(self):
        al = self.uc.reg_read(AX) & 0xFF
        if al == 0x00:
            self.uc.reg_write(DX, self.uc.reg_read(DX) & 0xFF00)
        elif al == 0x05:
            self.uc.reg_write(DX, (self.uc.reg_read(DX) & 0xFF00) | 3)
        elif al != 0x01:
            raise Stop("int 21h AX=%04X at %s is not served" % (
                self.uc.reg_read(AX), self.here()))

    # Names and files.

    def host_path(self, segment, offset):
        """The host path of the DOS name at `segment`:`offset`, and whether
        it exists; or None and the DOS error."""
        name = self.string(segment, offset).decode("latin-1").upper()
        if len(name) >= 2 and name[1] == ":":
            if name[0] != "C":
                return None, 15
            name = name[2:]
        parts = [p for p in name.replace("/", "\\").split("\\") if p]
        if not parts:
            return None, PATH_NOT_FOUND
        directory = self.folder
        for i, part in enumerate(parts):
            wanted = dos_name_83(part)
            if wanted is None:
                return None, FILE_NOT_FOUND if i == len(parts) - 1 else PATH_NOT_FOUND
            entries = {dos_name_83(e): e for e in sorted(os.listdir(directory))
                       if dos_name_83(e) == e.upper()}
            last = i == len(parts) - 1
            if wanted in entries:
                path = os.path.join(directory, entries[wanted])
                if last:
                    return path, True
                if not os.path.isdir(path):
                    return None, PATH_NOT_FOUND
                directory = path
            elif last:
                return os.path.join(directory, wanted), False
            else:
                return None, PATH_NOT_FOUND
        return None, PATH_NOT_FOUND

    def attributes_of(self, path):
        st = os.stat(path)
        if stat.S_ISDIR(st.st_mode):
            return DIRECTORY
        bits = self.attributes.get(path, ARCHIVE)
        if not st.st_mode & stat.S_IWUSR:
            bits |= READ_ONLY
        return bits

    def new_handle(self, handle):
        number = next(n for n in range(5, 256) if n not in self.handles)
        if number >= 20:
            return None
        self.handles[number] = handle
        return number

    def name_at_dx(self):
        return self.host_path(self.uc.reg_read(DS), self.uc.reg_read(DX))

    def open(self):
        mode = self.uc.reg_read(AX) & 0x07
        path, found = self.name_at_dx()
        if path is None:
            return self.fail(found)
        if not found:
            return self.fail(FILE_NOT_FOUND)
        if os.path.isdir(path):
            return self.fail(ACCESS_DENIED)
        if mode > 2:
            return self.fail(12)
        if mode != 0 and self.attributes_of(path) & READ_ONLY:
            return self.fail(ACCESS_DENIED)
        try:
            file = open(path, "rb" if mode == 0 else "r+b")
        except OSError:
            return self.fail(ACCESS_DENIED)
        number = self.new_handle(Handle("file", file, mode != 0))
        if number is None:
            file.close()
            return self.fail(4)
        self.succeed(number)

    def create(self, only_new):
        attributes = self.uc.reg_read(CX)
        path, found = self.name_at_dx()
        if path is None:
            return self.fail(found)
        if found and (only_new or os.path.isdir(path)):
            return self.fail(FILE_EXISTS if only_new else ACCESS_DENIED)
        if found and self.attributes_of(path) & READ_ONLY:
            return self.fail(ACCESS_DENIED)
        try:
            file = open(path, "w+b")
        except OSError:
            return self.fail(ACCESS_DENIED)
        self.attributes[path] = (attributes & (HIDDEN | SYSTEM)) | ARCHIVE
        if attributes & READ_ONLY:
            os.chmod(path, os.stat(path).st_mode & ~0o222)
        number = self.new_handle(Handle("file", file, True))
        if number is None:
            file.close()
            return self.fail(4)
        self.succeed(number)

    def handle_in_bx(self):
        handle = self.handles.get(self.uc.reg_read(BX))
        if handle is None:
            self.fail(INVALID_HANDLE)
        return handle

    def close(self):
        number = self.uc.reg_read(BX)
        handle = self.handle_in_bx()
        if handle is None:
            return
        if handle.file is not None:
            handle.file.close()
        del self.handles[number]
        self.succeed()

    def read(self, ):
        uc = self.uc
        handle = self.handle_in_bx()
        if handle is None:
            return
        segment, offset, size = uc.reg_read(DS), uc.reg_read(DX), uc.reg_read(CX)
        self.check_buffer(segment, offset, size, "read into")
        data = handle.file.read(size) if handle.kind == "file" else b""
        uc.mem_write(segment * 16 + offset, data)
        self.succeed(len(data))

    def write(self):
        uc = self.uc
        handle = self.handle_in_bx()
        if handle is None:
            return
        data = self.string(uc.reg_read(DS), uc.reg_read(DX), uc.reg_read(CX))
        if handle.kind != "file":
            self.output(handle, data)
        elif not handle.writable:
            return self.fail(ACCESS_DENIED)
        elif not data:
            handle.file.truncate()
        else:
            handle.file.write(data)
            handle.written = True
        self.succeed(len(data))

    def commit(self):
        handle = self.handle_in_bx()
        if handle is None:
            return
        if handle.file is not None:
            handle.file.flush()
        self.succeed()

    def seek(self):
        uc = self.uc
        handle = self.handle_in_bx()
        if handle is None:
            return
        whence = uc.reg_read(AX) & 0xFF
        distance = uc.reg_read(CX) << 16 | uc.reg_read(DX)
        if whence > 2:
            return self.fail(1)
        if handle.kind != "file":
            position = 0
        else:
            if whence != 0 and distance >= 1 << 31:
                distance -= 1 << 32
            file = handle.file
            base = {0: 0, 1: file.tell(), 2: os.fstat(file.fileno()).st_size}[whence]
            position = max(base + distance, 0)
            file.seek(position)
        uc.reg_write(DX, position >> 16)
        self.succeed(position & 0xFFFF)

    def ioctl(self):
        uc = self.uc
        al = uc.reg_read(AX) & 0xFF
        handle = self.handle_in_bx()
        if handle is None:
            return
        if al == 0x00:
            if handle.kind == "file":
                info = FILE_ON_C & ~(0x40 if handle.written else 0)
            elif handle.kind == "stdout" and not self.console:
                info = FILE_ON_C
            elif handle.kind == "null":
                info = 0x8084
            else:
                info = CONSOLE_DEVICE
            uc.reg_write(DX, info)
            self.succeed(info)
        elif al == 0x01:
            self.succeed()
        else:
            raise Stop("int 21h AX=%04X at %s is not served" % (
                uc.reg_read(AX), self.here()))

    def delete(self):
        path, found = self.name_at_dx()
        if path is None or not found:
            return self.fail(found if path is None else FILE_NOT_FOUND)
        if os.path.isdir(path) or self.attributes_of(path) & READ_ONLY:
            return self.fail(ACCESS_DENIED)
        try:
            os.remove(path)
        except OSError:
            return self.fail(ACCESS_DENIED)
        self.attributes.pop(path, None)
        self.succeed()

    def rename(self):
        uc = self.uc
        source, found = self.name_at_dx()
        if source is None or not found:
            return self.fail(found if source is None else FILE_NOT_FOUND)
        target, exists = self.host_path(uc.reg_read(ES), uc.reg_read(DI))
        if target is None:
            return self.fail(exists)
        if exists:
            return self.fail(ACCESS_DENIED)
        try:
            os.rename(source, target)
        except OSError:
            return self.fail(ACCESS_DENIED)
        if source in self.attributes:
            self.attributes[target] = self.attributes.pop(source)
        self.succeed()

    def attribute(self):
        uc = self.uc
        al = uc.reg_read(AX) & 0xFF
        path, found = self.name_at_dx()
        if path is None or not found:
            return self.fail(found if path is None else FILE_NOT_FOUND)
        if al == 0x00:
            uc.reg_write(CX, self.attributes_of(path))
            return self.succeed()
        if al != 0x01:
            return self.fail(1)
        wanted = uc.reg_read(CX)
        if os.path.isdir(path):
            return self.fail(ACCESS_DENIED)
        self.attributes[path] = wanted & (HIDDEN | SYSTEM | ARCHIVE)
        mode = os.stat(path).st_mode
        os.chmod(path, mode & ~0o222 if wanted & READ_ONLY else mode | 0o200)
        self.succeed()

    def find_first(self):
        uc = self.uc
        name = self.string(uc.reg_read(DS), uc.reg_read(DX)).decode("latin-1").upper()
        if len(name) >= 2 and name[1] == ":":
            name = name[2:]
        if "\\" in name or "/" in name:
            raise Stop("a search beyond the current folder at %s is not served" % self.here())
        wanted = uc.reg_read(CX)
        found = []
        for entry in sorted(os.listdir(self.folder)):
            dos = dos_name_83(entry)
            if dos != entry.upper() or not matches(name, dos):
                continue
            path = os.path.join(self.folder, entry)
            bits = self.attributes_of(path)
            if bits & (HIDDEN | SYSTEM | DIRECTORY) & ~wanted:
                continue
            found.append((dos, path, bits))
        self.searches.append(found)
        self.next_found(len(self.searches) - 1, 0)

    def find_next(self):
        segment, offset = self.dta
        search, at = struct.unpack("<HH", self.uc.mem_read(segment * 16 + offset, 4))
        if search >= len(self.searches):
            return self.fail(NO_MORE_FILES)
        self.next_found(search, at)

    def next_found(self, search, at):
        found = self.searches[search]
        if at >= len(found):
            return self.fail(NO_MORE_FILES)
        name, path, bits = found[at]
        st = os.stat(path)
        when = datetime.datetime.fromtimestamp(st.st_mtime, datetime.timezone.utc)
        time = when.hour << 11 | when.minute << 5 | when.second // 2
        date = max(when.year - 1980, 0) << 9 | when.month << 5 | when.day
        area = bytearray(43)
        struct.pack_into("<HH", area, 0, search, at + 1)
        area[0x15] = bits
        struct.pack_into("<HHI", area, 0x16, time, date,
                         0 if bits & DIRECTORY else min(st.st_size, 0xFFFFFFFF))
        area[0x1E:0x1E + len(name)] = name.encode("latin-1")
        segment, offset = self.dta
        self.check_buffer(segment, offset, len(area), "search results at")
        self.uc.mem_write(segment * 16 + offset, bytes(area))
        self.succeed(0)

    def extended_error(self):
        uc = self.uc
        uc.reg_write(AX, self.last_error)
        uc.reg_write(BX, 0x0D01 if self.last_error else 0)
        uc.reg_write(CX, 0x0200 if self.last_error else 0)

    # Memory blocks.

    def allocate(self):
        wanted = self.uc.reg_read(BX)
        free = [b for b in self.blocks_of_memory if b[2] == 0]
        for block in free:
            if block[1] >= wanted:
                at = self.blocks_of_memory.index(block)
                if block[1] > wanted:
                    self.blocks_of_memory.insert(
                        at + 1, [block[0] + wanted + 1, block[1] - wanted - 1, 0])
                block[1], block[2] = wanted, self.psp
                self.write_memory_blocks()
                return self.succeed(block[0])
        self.fail(NO_MEMORY)
        self.uc.reg_write(BX, max([b[1] for b in free], default=0))

    def block_in_es(self):
        segment = self.uc.reg_read(ES)
        for at, block in enumerate(self.blocks_of_memory):
            if block[0] == segment and block[2] != 0:
                return at, block
        self.fail(BAD_BLOCK)
        return None, None

    def merge_free(self):
        blocks = self.blocks_of_memory
        at = 0
        while at + 1 < len(blocks):
            if blocks[at][2] == 0 and blocks[at + 1][2] == 0:
                blocks[at][1] += blocks[at + 1][1] + 1
                del blocks[at + 1]
            else:
                at += 1
        self.write_memory_blocks()

    def free(self):
        at, block = self.block_in_es()
        if block is None:
            return
        block[2] = 0
        self.merge_free()
        self.succeed()

    def resize(self):
        wanted = self.uc.reg_read(BX)
        at, block = self.block_in_es()
        if block is None:
            return
        blocks = self.blocks_of_memory
        room = block[1]
        if at + 1 < len(blocks) and blocks[at + 1][2] == 0:
            room += blocks[at + 1][1] + 1
        if wanted > room:
            self.fail(NO_MEMORY)
            self.uc.reg_write(BX, room)
            return
        if at + 1 < len(blocks) and blocks[at + 1][2] == 0:
            del blocks[at + 1]
        block[1] = wanted
        if room > wanted:
            blocks.insert(at + 1, [block[0] + wanted + 1, room - wanted - 1, 0])
        self.merge_free()
        self.succeed()


def check(program, folder, **options):
    """Runs the .COM program `program` (a path) in `folder`; returns the
    Result. The options are those of Machine."""
    with open(program, "rb") as f:
        code = f.read()
    options.setdefault("name", os.path.basename(program))
    return Machine(code, folder, **options).run()


def main():
    parser = argparse.ArgumentParser(
        description="Runs a DOS .COM program in an emulated virtual 8086 "
        "mode and reports what that mode refuses: privileged instructions "
        "and memory offsets past FFFFh.")
    parser.add_argument("program", help="the .COM file")
    parser.add_argument("folder", help="the folder that is drive C and the "
                        "current directory")
    parser.add_argument("--arguments", default="",
                        help="the command tail, with its leading blank")
    parser.add_argument("--clock", default=str(CLOCK),
                        help="the date and time DOS and the BIOS give, "
                        "which stand still (YYYY-MM-DD HH:MM:SS)")
    parser.add_argument("--limit", type=int, default=LIMIT,
                        help="the most instructions to run")
    parser.add_argument("--report-all", action="store_true",
                        help="go on past each violation, stepping over a "
                        "privileged instruction, and count them all")
    parser.add_argument("--real-mode-smsw", action="store_true",
                        help="SMSW shows real mode (the protection bit "
                        "clear), so that a program that looks for virtual "
                        "8086 mode takes its real-mode path")
    parser.add_argument("--console", action="store_true",
                        help="standard output is the screen, not a file")
    parser.add_argument("--psp", type=lambda s: int(s, 16), default=PSP,
                        help="the segment of the program (hexadecimal)")
    parser.add_argument("--stdout", help="write the program's standard output "
                        "to this file instead of this one's")
    parser.add_argument("--screen", help="write the screen's rows to this file")
    parser.add_argument("--trace", action="store_true",
                        help="tell every DOS and BIOS call on standard error")
    args = parser.parse_args()
    clock = datetime.datetime.strptime(args.clock, "%Y-%m-%d %H:%M:%S")
    started = datetime.datetime.now()
    result = check(args.program, args.folder, arguments=args.arguments,
                   clock=clock, limit=args.limit, report_all=args.report_all,
                   real_mode_smsw=args.real_mode_smsw, console=args.console,
                   trace=sys.stderr if args.trace else None, psp=args.psp)
    seconds = (datetime.datetime.now() - started).total_seconds()
    if args.stdout:
        with open(args.stdout, "wb") as f:
            f.write(result.stdout)
    else:
        sys.stdout.buffer.write(result.stdout)
        sys.stdout.flush()
    if args.screen:
        with open(args.screen, "wb") as f:
            f.write(b"\n".join(result.screen) + b"\n")
    err = sys.stderr
    err.write("v86_check: %s: %s" % (os.path.basename(args.program), result.ended))
    if result.status is not None:
        err.write(", status %d" % result.status)
    err.write("; %s instructions in %.1f s; seed %d\n" % (
        "{:,}".format(result.instructions), seconds,
        calendar.timegm(clock.timetuple()) & 0xFFFF))
    err.write("v86_check: calls: %s\n" % ", ".join(
        "%s %d" % item for item in sorted(result.calls.items())))
    if result.sites:
        err.write("v86_check: " + result.summary() + "\n")
    else:
        err.write("v86_check: no violation\n")
    if result.sites:
        return 1
    return 0 if result.status is not None else 2


if __name__ == "__main__":
    sys.exit(main())
