// FAILCOMM.COM, which the tests of the DOS programs run before them: it
// stays resident and fails the next program's first commit of a file to
// disk (int 0x21 AH=68h) with error 4660, a code that no DOS gives and so
// no text of the program's names.
//
// It is all start-up code: the program has no data segment of its own.

#include "resident_program.h"

asm(VEKO_RESIDENT_PROGRAM_START VEKO_HANDLER_OF_THE_FIRST_COMMIT R"(
  # The carry flag in the caller's flags, under its return address, tells
  # of the failure.
  pushw %bp
  movw %sp, %bp
  orw $1, 6(%bp)
  popw %bp
  movw $4660, %ax
  iret
)" VEKO_RESIDENT_PART_END VEKO_HOOK_DOS_AND_STAY_RESIDENT
        VEKO_RESIDENT_PROGRAM_END);
