# The date of a changelog trailer line in seconds since 1970, against the
# values `date -u -d DATE +%s` gives: `cmake -P changelog_epoch_test.cmake`.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/changelog_epoch.cmake)
set(cases
  "Thu, 01 Jan 1970 00:00:00 +0000=0"
  "Tue, 22 Dec 2026 12:00:00 +0000=1797940800"
  "Thu, 29 Feb 2024 08:09:09 -0830=1709224749"
  "Fri, 1 Mar 2024 00:00:00 +0100=1709247600"
  "Fri, 31 Dec 1999 23:59:59 +0000=946684799"
  "Mon, 1 Mar 2100 23:59:59 +0100=4107625199")
foreach(case IN LISTS cases)
  string(REGEX REPLACE "=.*" "" date "${case}")
  string(REGEX REPLACE ".*=" "" expected "${case}")
  changelog_epoch(" -- The veko developers <veko@example.org>  ${date}" epoch)
  if(NOT epoch EQUAL expected)
    message(SEND_ERROR "${date}: ${epoch}, not ${expected}")
  endif()
endforeach()
