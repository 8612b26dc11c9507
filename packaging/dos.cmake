# On DOS `cpack` makes VEKO.ZIP, a package that FreeDOS's package tools
# install and that plain DOS unzips: its description in APPINFO, the
# programs in BIN, and in DOC\VEKO the README, the licence and the sample
# tagline file, every name 8.3 and the texts in code page 437 with CR LF
# line ends, the README at most 80 columns wide.
include(${CMAKE_CURRENT_LIST_DIR}/text_file.cmake)
# The date the package was entered is the newest CHANGELOG entry's.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${VEKO_SOURCE_DATE_EPOCH})
string(TIMESTAMP VEKO_ENTERED_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/VEKO.LSM.in dos/VEKO.LSM.utf8 @ONLY)
set(dos_info)
veko_text_file(dos_info cp437 ${PROJECT_BINARY_DIR}/dos/VEKO.LSM.utf8
               dos/APPINFO/VEKO.LSM 80)
set(dos_docs)
veko_text_file(dos_docs cp437 ${PROJECT_SOURCE_DIR}/docs/dos.md
               dos/DOC/README.TXT 80)
veko_text_file(dos_docs cp437 ${PROJECT_SOURCE_DIR}/LICENSE
               dos/DOC/LICENSE.TXT 80)
add_custom_target(veko_dos_texts ALL DEPENDS ${dos_info} ${dos_docs})
install(FILES ${dos_info} DESTINATION APPINFO)
install(PROGRAMS $<TARGET_FILE:veko> DESTINATION BIN RENAME VEKO.COM)
install(PROGRAMS $<TARGET_FILE:veko286> DESTINATION BIN RENAME VEKO286.COM)
install(FILES ${dos_docs} DESTINATION DOC/VEKO)
install(FILES sample/taglines.mr DESTINATION DOC/VEKO RENAME TAGLINES.MR)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME VEKO)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# In capitals, as DOS shows every name.
set(CPACK_ARCHIVE_FILE_EXTENSION .ZIP)
include(CPack)
