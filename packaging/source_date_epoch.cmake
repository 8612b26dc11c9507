# Read by CPack before it makes a package: the package's file dates are
# SOURCE_DATE_EPOCH, the one in the environment or else the one the build
# was configured with (the newest CHANGELOG entry's, unless it was set then).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_VEKO_SOURCE_DATE_EPOCH})
endif()
