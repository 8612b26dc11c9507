// CURSOR.COM, which the tests of the DOS programs run around them:
//
//   CURSOR B   gives the cursor the shape of a block, which no program sets
//              as the normal one
//   CURSOR     writes the cursor shape the BIOS keeps (its first and last
//              scan line) to standard output as four hexadecimal digits
//
// It is all start-up code: the program has no data segment of its own.

asm(R"(
  .pushsection .text.start, "ax"
  .code16
  .globl _start
_start:
  cld
  movw $0x81, %si
1:
  lodsb
  cmpb $' ', %al
  je 1b
  andb $0xDF, %al
  cmpb $'B', %al
  jne show
  movw $0x0100, %ax
  movw $0x000F, %cx
  int $0x10
  jmp done
show:
  pushw %ds
  movw $0x40, %ax
  movw %ax, %ds
  movw 0x60, %bx
  popw %ds
  movw $digits, %di
  movw $4, %cx
2:
  rolw $4, %bx
  movb %bl, %al
  andb $0x0F, %al
  addb $'0', %al
  cmpb $'9', %al
  jbe 3f
  addb $'A' - '9' - 1, %al
3:
  stosb
  loop 2b
  movw $0x4000, %ax
  movw $1, %bx
  movw $4, %cx
  movw $digits, %dx
  int $0x21
done:
  movw $0x4C00, %ax
  int $0x21
digits:
  .ascii "0000"
  .code16gcc
  .popsection
)");
