// The scans of the text in plain C++, for a processor without a source of
// its own.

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

// Kept small: the caller makes every record itself.
std::size_t take_short_lines(char*& /*next*/, char* /*end*/,
                             std::string_view* /*records*/,
                             std::size_t /*most*/) {
  return 0;
}

char* find_line_end(char* p, char* end) {
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

char* find_long_line_end(char* p, char* end) { return find_line_end(p, end); }

Utf8Blocks check_utf8_blocks(const char* p, const char* /*end*/) {
  return {p, true};
}

}  // namespace veko
