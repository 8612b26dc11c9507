# Two builds of the same source, wherever they are made, give the same
# programs and the same Debian package: the build paths are kept out of the
# programs, and the package's file dates are SOURCE_DATE_EPOCH, taken from
# the newest CHANGELOG entry when it is not set.

include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-ffile-prefix-map=/a=b VEKO_HAS_FILE_PREFIX_MAP)
if(VEKO_HAS_FILE_PREFIX_MAP)
  # The last map that matches a path is the one used, so the build folder's
  # comes after the source folder's, which may hold it.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

# The seconds since 1970 of a changelog trailer line, " -- NAME <MAIL>  DATE",
# with DATE as RFC 5322 gives it: "Tue, 22 Dec 2026 12:00:00 +0000".
function(changelog_epoch line variable)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  if(NOT line MATCHES "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "No date in the CHANGELOG line: ${line}")
  endif()
  list(FIND months ${CMAKE_MATCH_2} month)
  set(year ${CMAKE_MATCH_3})
  set(sign ${CMAKE_MATCH_7})
  # The other numbers without their leading zeros, which would read as octal.
  set(numbers ${CMAKE_MATCH_1} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5} ${CMAKE_MATCH_6}
      ${CMAKE_MATCH_8} ${CMAKE_MATCH_9})
  list(TRANSFORM numbers REPLACE "^0+([0-9])" "\\1")
  list(GET numbers 0 day)
  list(GET numbers 1 hour)
  list(GET numbers 2 minute)
  list(GET numbers 3 second)
  list(GET numbers 4 offset_hours)
  list(GET numbers 5 offset_minutes)
  if(month LESS 0 OR year LESS 1970)
    message(FATAL_ERROR "No date in the CHANGELOG line: ${line}")
  endif()
  math(EXPR clock "${hour} * 3600 + ${minute} * 60 + ${second}")
  math(EXPR offset "${sign}(${offset_hours} * 3600 + ${offset_minutes} * 60)")
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counted in
  # years that begin in March so that the leap day ends them.
  math(EXPR month "${month} + 1")
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR epoch "${days} * 86400 + ${clock} - ${offset}")
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VEKO_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG newest_trailer REGEX "^ -- "
       LIMIT_COUNT 1)
  changelog_epoch("${newest_trailer}" VEKO_SOURCE_DATE_EPOCH)
endif()
