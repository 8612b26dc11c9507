# Cross-builds the programs for DOS as VEKO.COM and VEKO286.COM with
# Debian's g++ and binutils (g++-multilib):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake
# The compiler makes 32-bit code that runs in real mode (-m16), so the
# programs need a 386 or later. They bring their own start-up and runtime
# (src/platform/*_dos.cc) and link against nothing else.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(VEKO_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The assembler gives string instructions (movs, stos and the like) 16-bit
# addresses in real mode, where they would miss everything beyond 64 KiB;
# the compiler is kept from using them, and at -Os it would use them all
# the same, so the programs are built with -O2 in every build type. The
# few that are needed are written out with 32-bit addresses
# (src/platform/c_functions_dos.cc), and a test looks for any others.
# A memory access based on EBP goes through SS, whose limit stays 64 KiB
# on a real processor in unreal mode, so EBP is kept as the frame pointer
# and never holds a pointer beyond the stack; a test checks that.
# -fno-gnu-unique: the linker's binary output drops the references to a
# unique symbol defined in more than one object (an inline variable of
# the C++ library, say) instead of joining them.
# The stack is what the first 64 KiB of the data segment leave (see
# cmake/dos.ld): a function that would take more than 57 KiB of it is
# warned of.
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector -fno-omit-frame-pointer -fno-gnu-unique -Wframe-larger-than=58368 -mstringop-strategy=loop -mtune-ctrl=^single_stringop -ffunction-sections -fdata-sections")
foreach(type RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${type} "-O2 -DNDEBUG" CACHE STRING "")
endforeach()
set(CMAKE_CXX_FLAGS_DEBUG "-O2" CACHE STRING "")
# The linker script lays out the .COM file; code and data lie in segments
# of their own, so their addresses overlap.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -static -Wl,--gc-sections -Wl,--no-check-sections -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/dos.ld")
