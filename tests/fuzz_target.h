// What the fuzz targets share: each defines fuzz(), which libFuzzer's entry
// point (fuzz_target.cc) calls with the bytes of one input, and stops at the
// first thing that does not hold.
#ifndef VEKO_TESTS_FUZZ_TARGET_H_
#define VEKO_TESTS_FUZZ_TARGET_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace veko {

// Checks the bytes of one input, which may be any.
void fuzz(std::string_view input);

// Ends the run of the target, saying `what` does not hold, unless `holds`.
inline void require(bool holds, const char* what) {
  if (!holds) {
    (void)std::fprintf(stderr, "does not hold: %s\n", what);
    std::abort();
  }
}

}  // namespace veko

#endif  // VEKO_TESTS_FUZZ_TARGET_H_
