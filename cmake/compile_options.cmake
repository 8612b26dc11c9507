# The compiler's warnings, and the options that build everything for a
# check: warnings as errors, the sanitizers, the fuzzer's instrumentation.
option(VEKO_WERROR "Treat warnings as errors" OFF)
option(VEKO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VEKO_FUZZ "Build and run the fuzz target (needs clang)" OFF)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow)
if(VEKO_WERROR)
  add_compile_options(-Werror)
endif()
if(VEKO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEKO_FUZZ)
  # Everything the fuzz target reaches is instrumented for coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
