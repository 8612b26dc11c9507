// FREEZE.COM, which scripts/compare-builds runs before each run of the DOS
// programs it compares: it stays resident and answers DOS's calls for the
// date (int 0x21 AH=2Ah) and the time (AH=2Ch) with a frozen moment,
//
//   FREEZE SECONDS
//
// 22 December 2026 and SECONDS (0 to 86399) after its midnight, which
// gives every seed of the programs' random source. Run again, it finds
// itself on int 0x21 and only moves the moment it answers with.
//
// It is all start-up code: the program has no data segment of its own.

#include "resident_program.h"

asm(VEKO_RESIDENT_PROGRAM_START R"(
# The frozen time as AH=2Ch returns it: hours and minutes in CX, seconds
# and hundredths in DX.
frozen_cx:
  .word 0
frozen_dx:
  .word 0
signature:
  .ascii "VEKOFREEZE"
handler:
  cmpb $0x2C, %ah
  je 1f
  cmpb $0x2A, %ah
  jne chain
  # Tuesday, 22 December 2026.
  movw $2026, %cx
  movw $0x0C16, %dx
  movb $2, %al
  iret
1:
  movw %cs:frozen_cx, %cx
  movw %cs:frozen_dx, %dx
  xorb %al, %al
  iret
)" VEKO_RESIDENT_PART_END R"(
  cld
  # The seconds, in EAX.
  movw $0x81, %si
  xorl %eax, %eax
  movl $10, %ebx
1:
  movzbl (%si), %ecx
  incw %si
  cmpb $' ', %cl
  je 1b
  subb $'0', %cl
  cmpb $9, %cl
  ja 2f
  mull %ebx
  addl %ecx, %eax
  jmp 1b
2:
  # Hours and minutes in CX, seconds in DH.
  xorl %edx, %edx
  movl $60, %ebx
  divl %ebx
  movb %dl, %dh
  xorb %dl, %dl
  movw %dx, frozen_dx
  xorl %edx, %edx
  divl %ebx
  movb %al, %ch
  movb %dl, %cl
  movw %cx, frozen_cx
  # Already resident: the handler on int 0x21 carries the signature, and
  # only its moment changes.
  movw $0x3521, %ax
  int $0x21
  movw %bx, %di
  subw $handler - signature, %di
  movw $signature, %si
  movw $handler - signature, %cx
  repe cmpsb
  jne 3f
  movw frozen_cx, %ax
  movw %ax, %es:frozen_cx - handler(%bx)
  movw frozen_dx, %ax
  movw %ax, %es:frozen_dx - handler(%bx)
  movw $0x4C00, %ax
  int $0x21
3:
)" VEKO_HOOK_DOS_AND_STAY_RESIDENT VEKO_RESIDENT_PROGRAM_END);
