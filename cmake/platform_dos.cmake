# The DOS platform layer, and how the DOS programs are linked: besides the
# console, files, process set-up and system calls, the start-up and the
# runtime that a freestanding build lacks. The compiler's options for DOS
# are in cmake/dos_flags.cmake.
target_sources(veko_core PRIVATE
  src/platform/c_functions_dos.cc
  src/platform/c_time_dos.cc
  src/platform/console_dos.cc
  src/platform/conventions_dos.cc
  src/platform/dos_calls_dos.cc
  src/platform/file_calls_dos.cc
  src/platform/file_system_dos.cc
  src/platform/memory_dos.cc
  src/platform/process_dos.cc
  src/platform/reading_dos.cc
  src/platform/replacement_dos.cc
  src/platform/runtime_dos.cc
  src/platform/start_dos.cc
)
# The C functions must not be compiled into calls of themselves.
set_source_files_properties(src/platform/c_functions_dos.cc PROPERTIES
  COMPILE_OPTIONS "-fno-tree-loop-distribute-patterns;-fno-builtin")
# The characters of code page 437 stay a switch in the code, not a table
# in the data segment, which has no room for one beside the stack.
set_source_files_properties(src/text/text_encoding.cc PROPERTIES
  COMPILE_OPTIONS "-fno-tree-switch-conversion;-fno-jump-tables")

set_target_properties(veko veko286 PROPERTIES SUFFIX .com)
# The map tells where everything lies in the two segments.
target_link_options(veko PRIVATE -Wl,-Map,veko.map)
target_link_options(veko286 PRIVATE -Wl,-Map,veko286.map)
