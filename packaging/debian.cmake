# Installs the programs, their manual page under both names, the README
# and the sample tagline file; nothing else. `cpack -G DEB` in the build
# folder makes the Debian package of them. The latest entry of the
# changelog must be for this version; its author is the maintainer.
include(GNUInstallDirs)
configure_file(man/veko.1.in man/veko.1 @ONLY)
file(CREATE_LINK veko.1 ${PROJECT_BINARY_DIR}/man/veko286.1 SYMBOLIC)
install(TARGETS veko veko286 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/man/veko.1 ${PROJECT_BINARY_DIR}/man/veko286.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md sample/taglines.mr DESTINATION ${CMAKE_INSTALL_DOCDIR})

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS CHANGELOG)
file(STRINGS CHANGELOG changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog_top MATCHES "^veko \\(${version_pattern}\\) ")
  message(FATAL_ERROR "The latest entry of CHANGELOG is not version ${PROJECT_VERSION}")
endif()
file(STRINGS CHANGELOG changelog_author REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*" "\\1" CPACK_PACKAGE_CONTACT "${changelog_author}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veko)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scrambles a tagline file")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Every run of veko reads taglines.mr in the current directory, writes it\n"
  "back with its taglines in a new random order, brands the first short\n"
  "tagline with the program's tag, and ends by showing one tagline picked\n"
  "at random. The file may be a DOS text file in code page 437 or a UTF-8\n"
  "text file, such as a plain Unix text file, and keeps its encoding and its\n"
  "line ends; it is replaced in one step, so a failed run keeps the\n"
  "original. veko286 is the same program with its own tag.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Adds what Debian's tools expect before the package is made.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)
set(CPACK_VEKO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_VEKO_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_VEKO_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_VEKO_SOURCE_DATE_EPOCH ${VEKO_SOURCE_DATE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/source_date_epoch.cmake)
include(CPack)
