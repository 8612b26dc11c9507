// Whether the scans of a tagline file's text can pass over long runs of
// plain bytes thirty-two at a time: where VEKO_AVX2 is defined, functions
// made for AVX2 with [[gnu::target("avx2")]] may be called once has_avx2()
// says the processor has it.
#ifndef VEKO_TAGFILE_AVX2_H_
#define VEKO_TAGFILE_AVX2_H_

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VEKO_AVX2 1

namespace veko {

// Whether the processor has AVX2, and the system keeps its registers.
inline bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace veko
#endif

#endif  // VEKO_TAGFILE_AVX2_H_
