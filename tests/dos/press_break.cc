// PRESSBRK.COM, which the tests of the DOS programs run before them: it
// stays resident and presses Ctrl-C or Ctrl-Break, once, at a chosen DOS
// call of the next program, so that a break comes at a known step. The
// first letter is the key:
//
//   C   Ctrl-C as DOS raises it on seeing one (int 0x23)
//   K   Ctrl-C typed at the keyboard: the key (scan code 0x2E, character
//       3) put in the BIOS keyboard buffer, as the keyboard's interrupt
//       puts it there (int 0x16 AH=05h)
//   B   Ctrl-Break as the BIOS raises it (int 0x1B)
//
// and the second the call:
//
//   L   the first read of a file other than the standard ones (AH=3Fh)
//   W   the first write to a file other than the standard ones (AH=40h)
//   R   the first rename (AH=56h)
//
// for instance PRESSBRK K W.
//
// It is all start-up code: the program has no data segment of its own.

#include "resident_program.h"

asm(VEKO_RESIDENT_PROGRAM_START R"(
key:
  .byte 'C'
when:
  .byte 0x40
armed:
  .byte 1
handler:
  cmpb $0, %cs:armed
  je chain
  cmpb %cs:when, %ah
  jne chain
  cmpb $0x56, %ah
  je press
  cmpw $5, %bx
  jb chain
press:
  movb $0, %cs:armed
  cmpb $'B', %cs:key
  je 1f
  cmpb $'K', %cs:key
  je 2f
  int $0x23
  jmp chain
1:
  int $0x1B
  jmp chain
2:
  pushw %ax
  pushw %cx
  movb $0x05, %ah
  movw $0x2E03, %cx
  int $0x16
  popw %cx
  popw %ax
)" VEKO_RESIDENT_PART_END R"(
  cld
  movw $0x81, %si
  call argument
  movb %al, key
  call argument
  cmpb $'L', %al
  jne 2f
  movb $0x3F, when
2:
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
