# Run by CPack once the DOS zip is made: names it VEKO.ZIP, in capitals as
# DOS shows it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(folder ${package} DIRECTORY)
  get_filename_component(name ${package} NAME)
  string(TOUPPER ${name} upper)
  if(NOT name STREQUAL upper)
    file(RENAME ${package} ${folder}/${upper})
  endif()
endforeach()
