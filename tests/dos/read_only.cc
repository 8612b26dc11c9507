// READONLY.COM, which the tests of the DOS programs run before them: gives
// TAGLINES.MR in the current directory the read-only attribute, keeping
// its others (int 0x21 AX=4300h and 4301h).
//
// It is all start-up code: the program has no data segment of its own.

asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  movw $0x4300, %ax
  movw $name, %dx
  int $0x21
  jc 1f
  orw $0x01, %cx
  movw $0x4301, %ax
  int $0x21
1:
  movw $0x4C00, %ax
  int $0x21
name:
  .asciz "TAGLINES.MR"
  .code16gcc
  .popsection
)");
