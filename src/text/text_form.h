// The text form of the tagline file. Reading drops every CR and ends at
// the first 0x1A; each line, its LF included, is one record. Writing turns
// every LF into CR LF, or keeps it as it is in a file of LF line
// ends, and adds nothing at the end; the byte-order mark a UTF-8 file
// started with is written first.
#ifndef VEKO_TEXT_TEXT_FORM_H_
#define VEKO_TEXT_TEXT_FORM_H_

#include <string_view>

#include "text/text_encoding.h"

namespace veko {

// Ends the text: it and everything after it are not read.
inline constexpr char kEndOfText = '\x1A';
// Inside a tagline, separates the lines it is shown on.
inline constexpr char kLineBreakMarker = '\xE3';
// The line-break marker in a UTF-8 file: pi, which 0xE3 is in code page 437.
inline constexpr std::string_view kUtf8LineBreakMarker = "\xCF\x80";

// The line-break marker of a text in `encoding`.
constexpr std::string_view line_break_marker(TextEncoding encoding) {
  return encoding == TextEncoding::Utf8
             ? kUtf8LineBreakMarker
             : std::string_view(&kLineBreakMarker, 1);
}

// An LF as it is written, but in a file of LF line ends.
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_FORM_H_
