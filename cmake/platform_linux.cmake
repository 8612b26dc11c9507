# The Linux platform layer: the console, process set-up, system calls and
# the terminfo database of any Unix system (_posix), and the files, which
# use Linux's own calls (_linux); and how the programs are compiled and
# linked to load and start quickly.

# A run is mostly process start-up, and loading the shared C++ runtime
# costs it several times its own work; the C library stays shared.
option(VEKO_STATIC_RUNTIME "Link the C++ runtime into the programs" ON)

target_sources(veko_core PRIVATE
  src/platform/attributes_linux.cc
  src/platform/console_posix.cc
  src/platform/conventions_posix.cc
  src/platform/file_system_linux.cc
  src/platform/path_walk_linux.cc
  src/platform/process_posix.cc
  src/platform/reading_linux.cc
  src/platform/replacement_linux.cc
  src/platform/system_io_posix.cc
  src/platform/temporary_linux.cc
  src/platform/terminfo_posix.cc
)
# The banner names the console by the system the programs are built for.
target_compile_definitions(veko_core PRIVATE
  VEKO_SYSTEM_NAME="${CMAKE_SYSTEM_NAME}")

# What the programs do not use is left out, so that less of them is loaded.
target_compile_options(veko_core PRIVATE -ffunction-sections -fdata-sections)
set(program_link_options -Wl,--gc-sections)
if(VEKO_STATIC_RUNTIME AND NOT VEKO_SANITIZE)
  list(APPEND program_link_options -static-libstdc++ -static-libgcc)
endif()
# Relative relocations packed, which the loader applies faster, where the
# linker can.
include(CheckLinkerFlag)
check_linker_flag(CXX -Wl,-z,pack-relative-relocs VEKO_PACKED_RELOCATIONS)
if(VEKO_PACKED_RELOCATIONS)
  list(APPEND program_link_options -Wl,-z,pack-relative-relocs)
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
