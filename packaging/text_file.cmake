# The texts of the Windows and DOS zips: `source`, UTF-8 with LF line ends,
# as `target` in the build folder, in `encoding` with CR LF line ends
# (packaging/text_file.py, which fails where a character has no place in
# the encoding or a line is wider than the further argument, if given).
# The target's path is appended to the list `texts`.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(veko_text_file texts encoding source target)
  set(columns)
  if(ARGN)
    set(columns --columns ${ARGN})
  endif()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${target}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/text_file.py
            ${columns} ${encoding} ${source} ${PROJECT_BINARY_DIR}/${target}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/text_file.py)
  set(${texts} ${${texts}} ${PROJECT_BINARY_DIR}/${target} PARENT_SCOPE)
endfunction()
