// The last steps of the set-up of a resident test program, as assembly to
// put at the end of its own: puts `handler` on int 0x21, keeping the
// vector it replaces in the far pointer `previous`, and ends the program,
// leaving everything up to `resident_end` in memory.
#ifndef VEKO_TESTS_DOS_STAY_RESIDENT_H_
#define VEKO_TESTS_DOS_STAY_RESIDENT_H_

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

#endif  // VEKO_TESTS_DOS_STAY_RESIDENT_H_
