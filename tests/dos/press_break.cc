// PRESSBRK.COM, which the tests of the DOS programs run before them: it
// stays resident and presses Ctrl-C or Ctrl-Break, once, at a chosen DOS
// call of the next program, so that a break comes at a known step.
//
//   PRESSBRK C W   Ctrl-C (int 0x23, as DOS raises it) at the first write
//                  to a file other than the standard ones
//   PRESSBRK B R   Ctrl-Break (int 0x1B, as the BIOS raises it) at the
//                  first rename
//
// It is all start-up code: the program has no data segment of its own.

#include "resident_program.h"

asm(VEKO_RESIDENT_PROGRAM_START R"(
key:
  .byte 0x23
when:
  .byte 0x40
armed:
  .byte 1
handler:
  cmpb $0, %cs:armed
  je chain
  cmpb %cs:when, %ah
  jne chain
  cmpb $0x40, %ah
  jne press
  cmpw $5, %bx
  jb chain
press:
  movb $0, %cs:armed
  cmpb $0x1B, %cs:key
  je 1f
  int $0x23
  jmp chain
1:
  int $0x1B
)" VEKO_RESIDENT_PART_END R"(
  cld
  movw $0x81, %si
  call argument
  cmpb $'B', %al
  jne 2f
  movb $0x1B, key
2:
  call argument
  cmpb $'R', %al
  jne 3f
  movb $0x56, when
3:
)" VEKO_HOOK_DOS_AND_STAY_RESIDENT R"(
# The next letter of the command line at SI, in upper case, in AL.
argument:
  lodsb
  cmpb $' ', %al
  je argument
  andb $0xDF, %al
  ret
)" VEKO_RESIDENT_PROGRAM_END);
