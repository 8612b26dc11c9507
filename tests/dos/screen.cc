// SCREEN.COM, which the tests of the DOS programs run after them: writes
// the 25 rows of 80 characters of the colour text screen to standard
// output, each row ending in CR LF, so that what a program wrote to
// standard error, which DOS cannot redirect, can be read.
//
// It is all start-up code: the program has no data segment of its own.

asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  cld
  movw $25, %bp
  xorw %si, %si
1:
  movw $row, %di
  movw $80, %cx
  pushw %ds
  movw $0xB800, %ax
  movw %ax, %ds
2:
  lodsw
  stosb
  loop 2b
  popw %ds
  movw $0x0A0D, %ax
  stosw
  movw $0x4000, %ax
  movw $1, %bx
  movw $82, %cx
  movw $row, %dx
  int $0x21
  decw %bp
  jnz 1b
  movw $0x4C00, %ax
  int $0x21
row:
  .space 82
  .code16gcc
  .popsection
)");
