# On Windows `cpack` makes a zip of both programs, the README and the
# licence as texts Notepad reads (the README in UTF-8 with a byte order
# mark, the licence in plain ASCII, both with CR LF line ends) and the
# sample tagline file.
include(${CMAKE_CURRENT_LIST_DIR}/text_file.cmake)
set(windows_texts)
veko_text_file(windows_texts utf-8-sig ${PROJECT_SOURCE_DIR}/docs/windows.md
               windows/README.TXT)
veko_text_file(windows_texts cp1252 ${PROJECT_SOURCE_DIR}/LICENSE
               windows/LICENSE.TXT)
add_custom_target(veko_windows_texts ALL DEPENDS ${windows_texts})
install(TARGETS veko veko286 RUNTIME DESTINATION .)
install(FILES ${windows_texts} DESTINATION .)
install(FILES sample/taglines.mr DESTINATION sample)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_SYSTEM_NAME windows-x86_64)
include(CPack)
