# Cross-builds the programs for DOS as VEKO.COM and VEKO286.COM with
# Debian's g++ and binutils (g++-multilib):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake
# The compiler's options are in cmake/dos_flags.cmake. The programs bring
# their own start-up and runtime (src/platform/*_dos.cc) and link against
# nothing else.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(VEKO_DOS ON)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/dos_flags.cmake)
list(JOIN VEKO_DOS_TARGET_FLAGS " " target_flags)
list(JOIN VEKO_DOS_CODE_FLAGS " " code_flags)
set(CMAKE_CXX_FLAGS_INIT "${target_flags} ${code_flags}")
# At -Os the compiler would use string instructions all the same (see
# cmake/dos_flags.cmake), so the programs are built with -O2 in every
# build type.
foreach(type RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${type} "-O2 -DNDEBUG" CACHE STRING "")
endforeach()
set(CMAKE_CXX_FLAGS_DEBUG "-O2" CACHE STRING "")
# The linker script lays out the .COM file; code and data lie in segments
# of their own, so their addresses overlap.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -static -Wl,--gc-sections -Wl,--no-check-sections -Wl,-T,${CMAKE_CURRENT_LIST_DIR}/dos.ld")
