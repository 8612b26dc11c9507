// FAILCALL.COM, which the tests of the DOS programs run before them: it
// stays resident and fails one DOS call of the next program with error
// 4660, a code that no DOS gives and so no text of the program's names:
//
//   FAILCALL C   the first commit of a file to disk (int 0x21 AH=68h)
//   FAILCALL R   the first rename (AH=56h)
//   FAILCALL D   the first delete (AH=41h)
//
// It is all start-up code: the program has no data segment of its own.

#include "resident_program.h"

asm(VEKO_RESIDENT_PROGRAM_START VEKO_HANDLER_OF_THE_FIRST_CALL R"(
  # The carry flag in the caller's flags, under its return address, tells
  # of the failure.
  pushw %bp
  movw %sp, %bp
  orw $1, 6(%bp)
  popw %bp
  movw $4660, %ax
  iret
)" VEKO_RESIDENT_PART_END R"(
  cld
  movw $0x81, %si
1:
  lodsb
  cmpb $' ', %al
  je 1b
  andb $0xDF, %al
  cmpb $'R', %al
  jne 2f
  movb $0x56, function
2:
  cmpb $'D', %al
  jne 3f
  movb $0x41, function
3:
)" VEKO_HOOK_DOS_AND_STAY_RESIDENT VEKO_RESIDENT_PROGRAM_END);
