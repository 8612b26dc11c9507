#include "console/terminal_text.h"

namespace veko {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// The glyphs of the bytes below 0x20; LF and TAB are kept as they are.
constexpr char16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x0009, 0x000A, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
// The glyph of 0x7F.
constexpr char16_t kDeleteGlyph = 0x2302;

bool is_control(unsigned char byte) {
  return (byte < kFirstPrintable && byte != '\n' && byte != '\t') ||
         byte == kDelete;
}

}  // namespace

char16_t terminal_character(unsigned char byte) {
  if (byte < kFirstPrintable) return kControlGlyphs[byte];
  if (byte == kDelete) return kDeleteGlyph;
  return code_page_437_character(byte);
}

char32_t terminal_character_of(char32_t ch) {
  if (ch < 0x80) return terminal_character(static_cast<unsigned char>(ch));
  if (ch < 0xA0) return '?';
  return ch;
}

void append_terminal_utf8(std::string_view text, TextEncoding encoding,
                          std::string& out) {
  // Each byte of the text gives one character at most; the UTF-8 goes
  // straight into the string, and a printable ASCII byte is itself.
  const std::size_t start = out.size();
  out.resize(start + text.size() * kMostUtf8PerCharacter);
  char* put = out.data() + start;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte >= kFirstPrintable && byte < kDelete) || byte == '\n') {
      *put++ = static_cast<char>(byte);
      ++i;
    } else if (encoding == TextEncoding::CodePage437) {
      put = put_utf8(terminal_character(byte), put);
      ++i;
    } else {
      put = put_utf8(terminal_character_of(next_character(text, i)), put);
    }
  }
  out.resize(static_cast<std::size_t>(put - out.data()));
}

void replace_terminal_controls(std::string& text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0)
      c = ' ';
    else if (is_control(byte))
      c = '?';
  }
}

}  // namespace veko
