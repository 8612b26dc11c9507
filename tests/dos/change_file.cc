// CHANGE.COM, which the tests of the DOS programs run before them: it
// stays resident and, at the next program's first commit of a file to
// disk (int 0x21 AH=68h), appends a line to TAGLINES.MR in the current
// directory, as another program writing the file meanwhile would.
//
// It is all start-up code: the program has no data segment of its own.

#include "resident_program.h"

asm(VEKO_RESIDENT_PROGRAM_START R"(
name:
  .asciz "TAGLINES.MR"
line:
  .ascii "Written by another program\r\n"
line_end:
)" VEKO_HANDLER_OF_THE_FIRST_CALL R"(
  pushw %ax
  pushw %bx
  pushw %cx
  pushw %dx
  pushw %ds
  pushw %cs
  popw %ds
  movw $0x3D01, %ax
  movw $name, %dx
  int $0x21
  jc 1f
  movw %ax, %bx
  movw $0x4202, %ax
  xorw %cx, %cx
  xorw %dx, %dx
  int $0x21
  movb $0x40, %ah
  movw $line_end - line, %cx
  movw $line, %dx
  int $0x21
  movb $0x3E, %ah
  int $0x21
1:
  popw %ds
  popw %dx
  popw %cx
  popw %bx
  popw %ax
)" VEKO_RESIDENT_PART_END VEKO_HOOK_DOS_AND_STAY_RESIDENT
        VEKO_RESIDENT_PROGRAM_END);
