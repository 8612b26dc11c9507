#include "tagfile/text_encoding.h"

#include <cstring>

namespace veko {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The number of continuation bytes after the lead byte `byte` and the range
// the first of them must lie in; false for a byte that leads no sequence.
bool lead_byte(unsigned char byte, int& continuations, std::uint8_t& lowest,
               std::uint8_t& highest) {
  lowest = 0x80;
  highest = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    continuations = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    continuations = 2;
    if (byte == 0xE0) lowest = 0xA0;   // no overlong form
    if (byte == 0xED) highest = 0x9F;  // no surrogate
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    continuations = 3;
    if (byte == 0xF0) lowest = 0x90;   // no overlong form
    if (byte == 0xF4) highest = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

// Whether the eight bytes at `p` are all below 0x80.
bool all_ascii(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

// Whether `text` holds an LF and no CR stands right before one.
bool lf_alone(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
       cr = text.find('\r', cr + 1)) {
    if (cr + 1 < text.size() && text[cr + 1] == '\n') return false;
  }
  return true;
}

}  // namespace

void Utf8Check::add(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (valid_ && p < end) {
    if (continuations_ == 0) {
      // Most text is ASCII, which is passed over a word at a time.
      while (end - p >= 32 && all_ascii(p) && all_ascii(p + 8) &&
             all_ascii(p + 16) && all_ascii(p + 24))
        p += 32;
      for (; p < end && static_cast<unsigned char>(*p) < 0x80; ++p) {
      }
      if (p == end) break;
      multi_byte_ = true;
      valid_ = lead_byte(static_cast<unsigned char>(*p++), continuations_,
                         lowest_, highest_);
      continue;
    }
    const auto byte = static_cast<unsigned char>(*p++);
    valid_ = byte >= lowest_ && byte <= highest_;
    lowest_ = 0x80;
    highest_ = 0xBF;
    --continuations_;
  }
}

TextEncoding Utf8Check::encoding() const {
  return valid_ && multi_byte_ && continuations_ == 0
             ? TextEncoding::Utf8
             : TextEncoding::CodePage437;
}

TextForm text_form_of(std::string_view text) {
  Utf8Check check;
  check.add(text);
  TextForm form;
  form.encoding = check.encoding();
  if (form.encoding == TextEncoding::Utf8) {
    form.byte_order_mark = text.starts_with(kByteOrderMark);
    form.lf_line_ends = lf_alone(text);
  }
  return form;
}

char16_t code_page_437_character(unsigned char byte) {
  return byte < 0x80 ? byte : kCodePage437UpperHalf[byte - 0x80];
}

char code_page_437_byte(char32_t ch) {
  if (ch < 0x80) return static_cast<char>(ch);
  // Looked for one by one: a table by character would not fit beside the
  // DOS programs' stack.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    if (kCodePage437UpperHalf[byte - 0x80] == ch)
      return static_cast<char>(byte);
  }
  for (unsigned byte = 1; byte < 0x20; ++byte) {
    if (kCodePage437ControlGlyphs[byte] == ch) return static_cast<char>(byte);
  }
  return ch == kCodePage437DeleteGlyph ? '\x7F' : '?';
}

char* put_utf8(char32_t ch, char* out) {
  if (ch < 0x80) {
    *out++ = static_cast<char>(ch);
  } else if (ch < 0x800) {
    *out++ = static_cast<char>(0xC0 | (ch >> 6));
    *out++ = static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (ch >> 12));
    *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (ch >> 18));
    *out++ = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

char* put_in_encoding(std::string_view text, TextEncoding encoding, char* out) {
  for (const char c : text) {
    if (encoding == TextEncoding::CodePage437)
      *out++ = c;
    else
      out =
          put_utf8(code_page_437_character(static_cast<unsigned char>(c)), out);
  }
  return out;
}

char32_t next_character(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int continuations = 0;
  std::uint8_t lowest = 0;
  std::uint8_t highest = 0;
  if (!lead_byte(lead, continuations, lowest, highest) ||
      i + continuations > text.size())
    return kReplacement;
  char32_t ch = lead & (0x3F >> continuations);
  for (int k = 0; k < continuations; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    if (byte < lowest || byte > highest) return kReplacement;
    lowest = 0x80;
    highest = 0xBF;
    ch = ch << 6 | (byte & 0x3F);
  }
  i += continuations;
  return ch;
}

std::size_t count_characters(std::string_view text, std::size_t most) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count <= most; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) ++count;
  }
  return count;
}

}  // namespace veko
