"""The check of virtual 8086 mode's rules (v86_check.py) on small .COM
programs made for it, each breaking one rule or none: each must be judged
as it should be, with the place, the instruction and the count of
instructions before it.

usage: v86_check_test.py AS LD   (GNU as and ld, which make the programs)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing is written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import v86_check  # noqa: E402

AS, LD = sys.argv[1:3]
PSP = 0x0800


# The end of every program: a DOS exit with status 0.
EXIT = b"\xb8\x00\x4c\xcd\x21"


def assemble(directory, name, body):
    """Makes the .COM program `name` in `directory` of the 16-bit assembly
    `body`, which ends with a DOS exit of status 0 unless it ends itself.
    Returns its path."""
    source = os.path.join(directory, name + ".s")
    with open(source, "w") as f:
        f.write(".code16\n.globl _start\n_start:\n%s\n"
                "  movw $0x4C00, %%ax\n  int $0x21\n" % body)
    objects = os.path.join(directory, name + ".o")
    program = os.path.join(directory, name + ".com")
    subprocess.run([AS, "--32", "-o", objects, source], check=True)
    subprocess.run([LD, "-m", "elf_i386", "-Ttext=0x100", "--oformat",
                    "binary", "-o", program, objects], check=True)
    return program


# Each breaks one rule once: the instructions `before`, which count
# `count`, then the one that breaks it, as capstone shows it. First the
# privileged instructions, then memory operands past offset FFFFh of their
# segment and what the check tells of each.
PRIVILEGED = [
    ("lgdt", "nop\n nop", "lgdtl table\n jmp 1f\ntable: .word 0, 0, 0\n1:", 2,
     "lgdt [0x10a]"),
    ("lidt", "nop", "lidtl table\n jmp 1f\ntable: .word 0, 0, 0\n1:", 1,
     "lidt [0x109]"),
    ("mov to cr0", "movl $0x11, %eax", "movl %eax, %cr0", 1, "mov cr0, eax"),
    ("mov from cr0", "nop", "movl %cr0, %eax", 1, "mov eax, cr0"),
    ("mov to cr3", "xorl %eax, %eax", "movl %eax, %cr3", 1, "mov cr3, eax"),
    ("mov from dr7", "", "movl %dr7, %eax", 0, "mov eax, dr7"),
    ("mov to dr0", "nop", "movl %eax, %dr0", 1, "mov dr0, eax"),
    ("mov from tr6", "nop", ".byte 0x0F, 0x24, 0xF0", 1,
     "mov from a test register"),
    ("mov to tr7", "", ".byte 0x66, 0x0F, 0x26, 0xF8", 0,
     "mov to a test register"),
    ("lldt", "xorw %ax, %ax", "lldt %ax", 1, "lldt ax"),
    ("ltr", "xorw %ax, %ax", "ltr %ax", 1, "ltr ax"),
    ("lmsw", "movw $1, %ax", "lmsw %ax", 1, "lmsw ax"),
    ("clts", "nop", "clts", 1, "clts"),
    ("hlt", "nop\n nop\n nop", "hlt", 3, "hlt"),
    ("invd", "", "invd", 0, "invd"),
    ("wbinvd", "nop", "wbinvd", 1, "wbinvd"),
    ("invlpg", "", "invlpg (%bx)", 0, "invlpg byte ptr [bx]"),
    ("rdmsr", "movl $0x10, %ecx", "rdmsr", 1, "rdmsr"),
    ("wrmsr", "xorl %eax, %eax", "wrmsr", 1, "wrmsr"),
]
PAST_FFFF = [
    ("a 32-bit offset past FFFFh", "movl $0x10000, %ebx", "movb (%ebx), %al",
     1, "mov al, byte ptr [ebx]", "ds:00010000, 1 bytes"),
    ("a 32-bit offset below zero", "movl $-4, %ebx", "movl %eax, (%ebx)", 1,
     "mov dword ptr [ebx], eax", "ds:FFFFFFFC, 4 bytes, written"),
    ("a scaled index past FFFFh", "movl $0x4000, %ecx\n xorl %eax, %eax",
     "movw 0(%eax,%ecx,4), %dx", 2, "mov dx, word ptr [eax + ecx*4]",
     "ds:00010000, 2 bytes"),
    # Two doublewords fit below 10000h, each repetition counted as an
    # instruction run; the third is refused.
    ("a rep movsd running past FFFFh",
     "movl $0xFFF8, %edi\n xorl %esi, %esi\n movl $4, %ecx",
     "addr32 rep movsl", 5, "rep movsd dword ptr es:[edi], dword ptr [esi]",
     "es:00010000, 4 bytes, written"),
    ("a lodsb past FFFFh", "movl $0x10000, %esi", "addr32 lodsb", 1,
     "lodsb al, byte ptr [esi]", "ds:00010000, 1 bytes"),
    ("an offset past FFFFh through FS",
     "movw %cs, %ax\n movw %ax, %fs\n movl $0x12345, %ebx",
     "movl %fs:(%ebx), %eax", 3, "mov eax, dword ptr fs:[ebx]",
     "fs:00012345, 4 bytes"),
    ("a word at FFFFh, which runs past it", "", "movw 0xFFFF, %ax", 0,
     "mov ax, word ptr [0xffff]", "ds:0000FFFF, 2 bytes"),
    ("a push of a word at FFFFh", "movw $1, %sp", "pushw %ax", 1, "push ax",
     "ss:0000FFFF, 2 bytes, written"),
    ("a stack access past FFFFh through EBP", "movl $0x10002, %ebp",
     "movw (%ebp), %ax", 1, "mov ax, word ptr [ebp]", "ss:00010002, 2 bytes"),
]
# Programs that keep every rule, each with its standard output and status:
# what IOPL 3 allows, accesses that end at FFFFh, ports, an interrupt the
# program handles itself, DOS's memory blocks, and SMSW, whose protection
# bit ends the last one with status 1.
CLEAN = [
    ("what IOPL 3 allows", r"""
  cli
  sti
  pushfw
  popfw
  pushfl
  popfl
  int $0x28
  movw $text, %dx
  movb $0x09, %ah
  int $0x21
  jmp 1f
text: .ascii "IOPL 3$"
1:""", b"IOPL 3", 0),
    ("accesses that end at FFFFh", r"""
  movl $0xFFFC, %ebx
  movl (%ebx), %eax
  movw 0xFFFE, %ax
  movl $0xFFF0, %edi
  xorl %esi, %esi
  movl $4, %ecx
  addr32 rep movsl
  movl $0xFFFF, %esi
  addr32 lodsb
  movw $0xFFFE, %sp
  pushw %ax
  popw %ax
  movw $2, %sp
  pushw %ax
  popw %ax""", b"", 0),
    ("ports, which the monitor serves", r"""
  inb $0x61, %al
  outb %al, $0x80
  movw $0x3DA, %dx
  inw %dx, %ax""", b"", 0),
    ("an interrupt the program handles", r"""
  movw $0x2560, %ax
  movw $handler, %dx
  int $0x21
  int $0x60
  movb %cs:seen, %al
  movb $0x4C, %ah
  int $0x21
handler:
  movb $7, %cs:seen
  iretw
seen: .byte 0""", b"", 7),
    ("DOS's memory blocks", r"""
  movb $0x48, %ah
  movw $0x10, %bx
  int $0x21
  jnc 9f
  cmpw $8, %ax
  jne 9f
  movw %cs, %ax
  movw %ax, %es
  movb $0x4A, %ah
  movw $0x1000, %bx
  int $0x21
  jc 9f
  movb $0x48, %ah
  movw $0x8000, %bx
  int $0x21
  jc 9f
  movw %ax, %es
  movb $0x49, %ah
  int $0x21
  jc 9f
  movw $0x4C00, %ax
  int $0x21
9:
  movw $0x4C02, %ax
  int $0x21""", b"", 0),
    ("SMSW, which shows the protection bit", r"""
  smsw %ax
  andw $1, %ax
  movb $0x4C, %ah
  int $0x21""", b"", 1),
]


class CheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="veko-v86-check-")
        cls.folder = os.path.join(cls.scratch, "c")
        os.mkdir(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def program(self, name, body):
        return assemble(self.scratch, name.replace(" ", "_"), body)

    def assert_one_site(self, result, kind, offset, count, text, detail):
        self.assertEqual(len(result.sites), 1, result.ended)
        site = result.sites[0]
        self.assertEqual((site.kind, site.segment, site.offset, site.first,
                          site.text, site.detail),
                         (kind, PSP, offset, count, text, detail))
        self.assertEqual(result.status, None)
        self.assertIn("the first violation: " + str(site), result.ended)

    def where(self, name, before):
        """The offset of what follows the instructions `before`."""
        program = self.program(name + " before", before)
        return 0x100 + os.path.getsize(program) - len(EXIT)

    def test_each_rule_broken_is_refused_where_it_is(self):
        cases = ([("privileged", *case, "") for case in PRIVILEGED] +
                 [("offset", *case) for case in PAST_FFFF])
        for kind, name, before, breaking, count, text, detail in cases:
            with self.subTest(name):
                program = self.program(name, before + "\n " + breaking)
                result = v86_check.check(program, self.folder, psp=PSP)
                self.assert_one_site(result, kind, self.where(name, before),
                                     count, text, detail)

    def test_a_dos_buffer_past_ffff_is_refused(self):
        # A read of 512 bytes from standard input at offset FF00h.
        before = "movw $0x3F00, %ax\n xorw %bx, %bx\n movw $0x200, %cx\n movw $0xFF00, %dx"
        program = self.program("buffer", before + "\n int $0x21")
        result = v86_check.check(program, self.folder, psp=PSP)
        self.assert_one_site(result, "call", self.where("buffer", before), 4, "int 0x21",
                             "read into %04X:FF00, 512 bytes" % PSP)

    def test_programs_that_keep_the_rules_run_to_their_end(self):
        for name, body, stdout, status in CLEAN:
            with self.subTest(name):
                result = v86_check.check(self.program(name, body), self.folder,
                                         psp=PSP)
                self.assertEqual(result.sites, [], result.summary())
                self.assertEqual(result.ended, "the program ended")
                self.assertEqual((result.status, bytes(result.stdout)),
                                 (status, stdout))
                self.assertEqual(os.listdir(self.folder), [])

    def test_the_screen_keeps_what_the_bios_and_standard_error_show(self):
        # A by the BIOS's teletype, "err" on standard error after it, then
        # B three times at row 2, column 3.
        program = self.program("screen", r"""
  movw $0x0E41, %ax
  xorw %bx, %bx
  int $0x10
  movw $0x4000, %ax
  movw $2, %bx
  movw $3, %cx
  movw $text, %dx
  int $0x21
  movw $0x0200, %ax
  xorw %bx, %bx
  movw $0x0203, %dx
  int $0x10
  movw $0x0A42, %ax
  movw $3, %cx
  int $0x10
  jmp 1f
text: .ascii "err"
1:""")
        result = v86_check.check(program, self.folder, psp=PSP)
        self.assertEqual((result.status, result.sites), (0, []))
        self.assertEqual(result.screen, [b"Aerr", b"", b"   BBB"] + [b""] * 22)
        self.assertEqual((bytes(result.stderr), bytes(result.stdout)),
                         (b"err", b""))

    def test_smsw_shows_real_mode_where_asked_to(self):
        body = CLEAN[-1][1]
        for real_mode, status in ((False, 1), (True, 0)):
            result = v86_check.check(self.program("smsw", body), self.folder,
                                     real_mode_smsw=real_mode)
            self.assertEqual((result.sites, result.status), ([], status))

    def test_every_violation_is_counted_where_all_are_reported(self):
        # Three offsets past FFFFh from one instruction, two from another,
        # and one privileged instruction, stepped over: the run goes on to
        # its end.
        program = self.program("all", r"""
  movl $0x10000, %ebx
  movw $3, %cx
1:
  movb (%ebx), %al
  loop 1b
  movl %cr0, %eax
  movw %ax, %dx
  movl $0x20000, %edi
  movw $2, %cx
  addr32 rep stosw
  movw $text, %dx
  movb $0x09, %ah
  int $0x21
  jmp 2f
text: .ascii "went on$"
2:""")
        result = v86_check.check(program, self.folder, psp=PSP,
                                 report_all=True)
        self.assertEqual(result.status, 0)
        self.assertEqual(bytes(result.stdout), b"went on")
        self.assertEqual([(s.kind, s.times) for s in result.sites],
                         [("offset", 3), ("privileged", 1), ("offset", 2)])
        self.assertEqual(result.sites[1].text, "mov eax, cr0")
        self.assertTrue(result.summary().startswith(
            "1 privileged sites (1 times), 2 sites past offset FFFFh "
            "(5 accesses)"), result.summary())

    def test_a_run_past_the_limit_of_instructions_is_ended(self):
        program = self.program("loop", "1:\n jmp 1b")
        result = v86_check.check(program, self.folder, limit=10000)
        self.assertEqual(result.status, None)
        self.assertIn("the limit of 10,000 instructions", result.ended)

    def test_the_command_tells_violations_by_its_status(self):
        cases = [(CLEAN[0][:2], 0, b"IOPL 3"), (("hlt", "hlt"), 1, b""),
                 (("loop", "1:\n jmp 1b"), 2, b"")]
        for (name, body), status, stdout in cases:
            with self.subTest(name):
                command = subprocess.run(
                    [sys.executable, os.path.join(HERE, "v86_check.py"),
                     self.program(name, body), self.folder, "--limit", "5000"],
                    capture_output=True)
                self.assertEqual(command.returncode, status, command.stderr)
                self.assertEqual(command.stdout, stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
