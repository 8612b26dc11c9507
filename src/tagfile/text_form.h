// The text form of the tagline file. Reading drops every CR and ends at
// the first 0x1A; each line, its LF included, is one record. Writing turns
// every LF into CR LF and adds nothing at the end.
#ifndef VEKO_TAGFILE_TEXT_FORM_H_
#define VEKO_TAGFILE_TEXT_FORM_H_

#include <string_view>

namespace veko {

// Ends the text: it and everything after it are not read.
inline constexpr char kEndOfText = '\x1A';
// Inside a tagline, separates the lines it is shown on.
inline constexpr char kLineBreakMarker = '\xE3';
// An LF as it is written.
inline constexpr std::string_view kLineEnd = "\r\n";

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_FORM_H_
