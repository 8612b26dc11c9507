# The compiler's options for the DOS programs, which the toolchain file
# cmake/dos.cmake builds with, in two lists:
#   VEKO_DOS_TARGET_FLAGS: the machine and the language the code is
#     compiled for, which clang-tidy needs too to read it as g++ does;
#   VEKO_DOS_CODE_FLAGS: how g++ makes the code.
#
# The compiler makes 32-bit code that runs in real mode (-m16), so the
# programs need a 386 or later; they are freestanding, without exceptions
# or run-time type information.
set(VEKO_DOS_TARGET_FLAGS
  -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti)
# The compiler is kept from using string instructions (movs, stos and the
# like), whose segments and address size it would choose; the few that are
# needed are written out with 32-bit addresses and the segments of
# src/platform/far_memory_dos.h, and a test looks for any others.
# A memory access based on EBP goes through SS, the data segment, of which
# it reaches the first 64 KiB alone, so EBP is kept as the frame pointer
# and never holds a pointer beyond the stack; a test checks that.
# -fno-gnu-unique: the linker's binary output drops the references to a
# unique symbol defined in more than one object (an inline variable of
# the C++ library, say) instead of joining them.
# The stack is what the first 64 KiB of the data segment leave, at least
# 54 KiB (see cmake/dos.ld): a function that would take more than 50 KiB
# of it is warned of.
set(VEKO_DOS_CODE_FLAGS
  -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics
  -fno-stack-protector -fno-omit-frame-pointer -fno-gnu-unique
  -Wframe-larger-than=51200 -mstringop-strategy=loop
  -mtune-ctrl=^single_stringop -ffunction-sections -fdata-sections)
