// The scans of the text in plain C++, for a processor without a source of
// its own: text_scan_words.h over text that pointers reach as they are.

#include "text/text_scan.h"
#include "text/text_scan_words.h"

namespace veko {

const char* find_high_byte(const char* p, const char* end) {
  return words::find_high_byte(words::PlainBytes{}, p, end);
}

std::size_t take_short_lines(char*& next, char* end, std::string_view* records,
                             std::size_t most) {
  return words::take_short_lines(words::PlainBytes{}, next, end, records, most);
}

char* find_line_end(char* p, char* end) {
  return words::find_line_end(words::PlainBytes{}, p, end);
}

char* find_long_line_end(char* p, char* end) { return find_line_end(p, end); }

Utf8Blocks check_utf8_blocks(const char* p, const char* end) {
  return words::check_utf8_characters(words::PlainBytes{}, p, end);
}

}  // namespace veko
