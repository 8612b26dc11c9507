// Copying bytes on DOS, where any of them may lie beyond the first 64 KiB
// of the data segment.
#ifndef VEKO_PLATFORM_COPY_DOS_H_
#define VEKO_PLATFORM_COPY_DOS_H_

#include <cstddef>

namespace veko::dos {

// Copies from[0, size) to `to`, which do not overlap: four bytes at a
// time, then the last few, with the string instructions and their 32-bit
// addresses (the addr32 prefix), without which they would take SI, DI and
// CX in real mode and miss everything beyond the first 64 KiB. ES is
// always the data segment, as DS is.
inline void copy_bytes(void* to, const void* from, std::size_t size) {
  std::size_t words = size / 4;
  asm volatile(
      "addr32 rep movsl\n\t"
      "movl %[rest], %%ecx\n\t"
      "addr32 rep movsb"
      : "+D"(to), "+S"(from), "+c"(words)
      : [rest] "r"(size % 4)
      : "memory");
}

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_COPY_DOS_H_
