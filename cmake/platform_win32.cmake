# The Windows platform layer: the console, files, process set-up and
# system calls. How the programs are linked is in the toolchain file,
# cmake/mingw-w64-x86_64.cmake.
target_sources(veko_core PRIVATE
  src/platform/console_win32.cc
  src/platform/conventions_win32.cc
  src/platform/file_identity_win32.cc
  src/platform/file_names_win32.cc
  src/platform/file_system_win32.cc
  src/platform/process_win32.cc
  src/platform/reading_win32.cc
  src/platform/replacement_win32.cc
  src/platform/run_turn_win32.cc
  src/platform/system_io_win32.cc
)
