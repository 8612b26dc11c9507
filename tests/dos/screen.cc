// SCREEN.COM, which the tests of the DOS programs run after them:
//
//   SCREEN     writes the characters of the 80 by 25 text screen to
//              standard output, each row followed by CR LF
//
// It is all start-up code: the program has no data segment of its own, and
// the rows are gathered past its end, in the memory a .COM file is given.

asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  cld
  movw $rows, %di
  pushw %ds
  movw $0xB800, %ax
  movw %ax, %ds
  xorw %si, %si
  movw $25, %dx
1:
  movw $80, %cx
2:
  lodsb
  stosb
  incw %si
  loop 2b
  movw $0x0A0D, %ax
  stosw
  decw %dx
  jnz 1b
  popw %ds
  movw $0x4000, %ax
  movw $1, %bx
  movw $25 * 82, %cx
  movw $rows, %dx
  int $0x21
  movw $0x4C00, %ax
  int $0x21
rows:
  .code16gcc
  .popsection
)");
