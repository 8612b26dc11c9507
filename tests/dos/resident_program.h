// The pieces of assembly that the resident test programs share.
#ifndef VEKO_TESTS_DOS_RESIDENT_PROGRAM_H_
#define VEKO_TESTS_DOS_RESIDENT_PROGRAM_H_

// The start of a resident test program: its entry, which jumps to its
// `setup`, and the far pointer `previous` to the int 0x21 handler that
// its own `handler` passes calls on to.
#define VEKO_RESIDENT_PROGRAM_START      \
  "  .pushsection .text.start, \"ax\"\n" \
  "  .code16\n"                          \
  "  .globl _start\n"                    \
  "_start:\n"                            \
  "  jmp setup\n"                        \
  "previous:\n"                          \
  "  .long 0\n"

// The start of a `handler` that acts once, on the first call after it is
// installed of the DOS function (AH) at `function`, and passes every other
// call on. That function is the commit of a file to disk (AH=68h) unless
// the set-up changes it.
#define VEKO_HANDLER_OF_THE_FIRST_CALL \
  "function:\n"                        \
  "  .byte 0x68\n"                     \
  "armed:\n"                           \
  "  .byte 1\n"                        \
  "handler:\n"                         \
  "  cmpb $0, %cs:armed\n"             \
  "  je chain\n"                       \
  "  cmpb %cs:function, %ah\n"         \
  "  jne chain\n"                      \
  "  movb $0, %cs:armed\n"

// The end of the resident part, after its `handler`: `chain` passes a
// call on to the previous handler; the set-up, from `setup` on, is not
// kept in memory.
#define VEKO_RESIDENT_PART_END \
  "chain:\n"                   \
  "  ljmpw *%cs:previous\n"    \
  "resident_end:\n"            \
  "setup:\n"

// The last steps of the set-up of a resident test program, to put at the
// end of its own: puts `handler` on int 0x21, keeping the vector it
// replaces in `previous`, and ends the program, leaving everything up to
// `resident_end` in memory.
#define VEKO_HOOK_DOS_AND_STAY_RESIDENT \
  "  movw $0x3521, %ax\n"               \
  "  int $0x21\n"                       \
  "  movw %bx, previous\n"              \
  "  movw %es, previous + 2\n"          \
  "  movw $0x2521, %ax\n"               \
  "  movw $handler, %dx\n"              \
  "  int $0x21\n"                       \
  "  movw $resident_end + 15, %dx\n"    \
  "  shrw $4, %dx\n"                    \
  "  movw $0x3100, %ax\n"               \
  "  int $0x21\n"

// The end of a resident test program's assembly.
#define VEKO_RESIDENT_PROGRAM_END \
  "  .code16gcc\n"                \
  "  .popsection\n"

#endif  // VEKO_TESTS_DOS_RESIDENT_PROGRAM_H_
