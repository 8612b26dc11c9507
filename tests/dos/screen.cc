// SCREEN.COM, which the tests of the DOS programs run after them: writes
// the text screen, the character and attribute of each of its 80 by 25
// cells as video memory holds them at B800:0000, to standard output.
//
// It is all start-up code: the program has no data segment of its own.

asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  movw $0x4000, %ax
  movw $1, %bx
  movw $80 * 25 * 2, %cx
  xorw %dx, %dx
  pushw %ds
  movw $0xB800, %si
  movw %si, %ds
  int $0x21
  popw %ds
  movw $0x4C00, %ax
  int $0x21
  .code16gcc
  .popsection
)");
