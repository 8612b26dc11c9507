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
  # Code optimised across sources is compiled again when it is linked.
  add_link_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                   -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/changelog_epoch.cmake)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VEKO_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG newest_trailer REGEX "^ -- "
       LIMIT_COUNT 1)
  changelog_epoch("${newest_trailer}" VEKO_SOURCE_DATE_EPOCH)
endif()
