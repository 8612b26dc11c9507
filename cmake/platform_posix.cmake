# The POSIX platform layer (the console, files, process set-up, system
# calls and terminfo), and how the programs are compiled and linked to
# load and start quickly. Sets VEKO_TERMINFO_SONAME, the name of the
# terminfo library the programs load.

# A run is mostly process start-up, and loading the shared C++ runtime
# costs it several times its own work; the C library stays shared.
option(VEKO_STATIC_RUNTIME "Link the C++ runtime into the programs" ON)

# terminfo is loaded only when there is a terminal to control; the
# programs name its shared library by the version they are built against.
find_library(TINFO_LIBRARY NAMES tinfo ncursesw ncurses REQUIRED)
file(REAL_PATH ${TINFO_LIBRARY} terminfo_file)
get_filename_component(terminfo_file ${terminfo_file} NAME)
string(REGEX MATCH "^lib[^.]+\\.so\\.[0-9]+" VEKO_TERMINFO_SONAME ${terminfo_file})
if(NOT VEKO_TERMINFO_SONAME)
  message(FATAL_ERROR "No versioned name for the terminfo library ${terminfo_file}")
endif()
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <dlfcn.h>
int main() { return dlopen(\"x\", RTLD_NOW) != nullptr; }" VEKO_DLOPEN_IN_LIBC)
find_path(TERM_INCLUDE_DIR term.h REQUIRED)
target_sources(veko_core PRIVATE
  src/platform/console_posix.cc
  src/platform/conventions_posix.cc
  src/platform/file_system_posix.cc
  src/platform/process_posix.cc
  src/platform/system_io_posix.cc
  src/platform/terminfo_posix.cc
)
target_include_directories(veko_core PRIVATE ${TERM_INCLUDE_DIR})
# The banner names the console by the system the programs are built for.
target_compile_definitions(veko_core PRIVATE
  VEKO_TERMINFO_LIBRARY="${VEKO_TERMINFO_SONAME}"
  VEKO_SYSTEM_NAME="${CMAKE_SYSTEM_NAME}")
if(NOT VEKO_DLOPEN_IN_LIBC)
  target_link_libraries(veko_core PRIVATE ${CMAKE_DL_LIBS})
endif()

# What the programs do not use is left out, so that less of them is loaded.
target_compile_options(veko_core PRIVATE -ffunction-sections -fdata-sections)
set(program_link_options -Wl,--gc-sections)
if(VEKO_STATIC_RUNTIME AND NOT VEKO_SANITIZE)
  list(APPEND program_link_options -static-libstdc++ -static-libgcc)
endif()
target_link_options(veko PRIVATE ${program_link_options})
target_link_options(veko286 PRIVATE ${program_link_options})
# Optimised across the sources, so that the steps of a run inline into
# each other where that pays, as one source would.
include(CheckIPOSupported)
check_ipo_supported(RESULT VEKO_IPO_SUPPORTED LANGUAGES CXX)
if(VEKO_IPO_SUPPORTED AND NOT VEKO_SANITIZE AND NOT VEKO_FUZZ)
  foreach(config RELEASE RELWITHDEBINFO MINSIZEREL)
    set_property(TARGET veko_core veko veko286 PROPERTY
                 INTERPROCEDURAL_OPTIMIZATION_${config} ON)
  endforeach()
endif()
