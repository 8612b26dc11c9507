// The scans of the text in plain C++, for a processor without a source of
// its own.

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/text_scan.h"

namespace veko {

const char* find_high_byte(const char* p, const char* end) {
  // ASCII is passed over thirty-two bytes at a time, in four words.
  for (; end - p >= 32; p += 32) {
    std::uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) !=
        0)
      break;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

char* find_line_end(char* p, char* end) {
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

std::uint64_t line_end_marks(const char* p) {
  std::uint64_t marks = 0;
  for (int i = kMarkedBytes - 1; i >= 0; --i)
    marks = marks << 1 | (p[i] == '\r' || p[i] == '\n' ? 1 : 0);
  return marks;
}

// In halves, which a 32-bit processor counts without a call.
int first_mark(std::uint64_t marks) {
  const auto low = static_cast<std::uint32_t>(marks);
  return low != 0
             ? std::countr_zero(low)
             : 32 + std::countr_zero(static_cast<std::uint32_t>(marks >> 32));
}

}  // namespace veko
