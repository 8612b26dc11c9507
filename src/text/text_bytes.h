// Reading and writing a tagline file's text wherever it lies.
//
// The DOS programs keep the text beyond the first 64 KiB of their data
// segment, where the compiled code's own loads and stores cannot reach it
// but the C library's memory functions (memcpy, memchr, memcmp), the scans
// of text_scan.h and text_byte() and set_text_byte() can. Code that runs on
// every platform therefore reads and writes the text only through these
// and the functions below, which are made of them; it never reads the text
// with its own loads or with std::string_view's searches and comparisons,
// which the compiler may expand in place. Where memory is flat, as on every
// other platform, all of them are plain loads, stores and searches.
//
// text_byte() and set_text_byte() are inline, in the header of the build's
// platform that CMake names in VEKO_TEXT_BYTES_HEADER: text_bytes_flat.h or
// text_bytes_dos.h.
#ifndef VEKO_TEXT_TEXT_BYTES_H_
#define VEKO_TEXT_TEXT_BYTES_H_

#include <cstddef>
#include <cstring>
#include <string_view>

#include VEKO_TEXT_BYTES_HEADER

namespace veko {

// The place of the first `c` in `text` from `from` on, or npos.
inline std::size_t find_in_text(std::string_view text, char c,
                                std::size_t from = 0) {
  if (from >= text.size()) return std::string_view::npos;
  const void* const found =
      std::memchr(text.data() + from, c, text.size() - from);
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(
                                static_cast<const char*>(found) - text.data());
}

// Whether `text` begins with `prefix`, which lies anywhere.
inline bool text_starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Whether `text` holds `part`, which lies anywhere.
inline bool text_holds(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  for (std::size_t at = find_in_text(text, part[0]);
       at != std::string_view::npos && text.size() - at >= part.size();
       at = find_in_text(text, part[0], at + 1)) {
    if (std::memcmp(text.data() + at, part.data(), part.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_BYTES_H_
