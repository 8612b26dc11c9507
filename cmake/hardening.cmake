# The hardening Debian builds its packages with, for the programs built to
# run on this machine: fortified C library calls, a strong stack protector,
# position-independent executables and relocations made read-only once
# bound at start-up. The flags are those dpkg-buildflags gives where it
# exists, else their equivalents. Cross builds, sanitized builds (the
# sanitizers replace what fortifying checks) and VEKO_HARDENING=OFF go
# without.
option(VEKO_HARDENING "Build with the hardening flags" ON)
set(VEKO_HARDENED OFF)
if(NOT VEKO_HARDENING OR CMAKE_CROSSCOMPILING OR WIN32 OR VEKO_SANITIZE
   OR VEKO_FUZZ)
  return()
endif()
set(VEKO_HARDENED ON)

set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
set(hardening_fortify -D_FORTIFY_SOURCE=2)
set(hardening_link -Wl,-z,relro -Wl,-z,now)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(DPKG_BUILDFLAGS)
if(DPKG_BUILDFLAGS)
  # Only the hardening flags are taken: the build type chooses optimisation
  # and debug information.
  function(dpkg_buildflags variable keep)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${variable}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags INCLUDE REGEX "${keep}")
    set(${variable} ${flags} PARENT_SCOPE)
  endfunction()
  dpkg_buildflags(CXXFLAGS "^-(fstack-|fcf-protection|mbranch-protection|Wformat|Werror=format)")
  dpkg_buildflags(CPPFLAGS "^-D_FORTIFY_SOURCE")
  dpkg_buildflags(LDFLAGS "^-Wl,-z,")
  set(hardening_compile ${CXXFLAGS})
  set(hardening_fortify ${CPPFLAGS})
  set(hardening_link ${LDFLAGS})
endif()

# Protection against stack clashes too, which hardening-check looks for,
# where the compiler has it.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fstack-clash-protection VEKO_HAS_STACK_CLASH_PROTECTION)
if(VEKO_HAS_STACK_CLASH_PROTECTION AND
   NOT -fstack-clash-protection IN_LIST hardening_compile)
  list(APPEND hardening_compile -fstack-clash-protection)
endif()

add_compile_options(${hardening_compile})
# Fortifying needs optimisation, and warns without it; a packager's flags may
# have set it already.
add_compile_options(
  "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;${hardening_fortify}>")
add_link_options(${hardening_link})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
