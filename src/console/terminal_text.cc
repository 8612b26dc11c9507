#include "console/terminal_text.h"

namespace veko {
namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

bool is_control(unsigned char byte) {
  return (byte < kFirstPrintable && byte != '\n' && byte != '\t') ||
         byte == kDelete;
}

}  // namespace

char16_t terminal_character(unsigned char byte) {
  if (byte < kFirstPrintable) return kCodePage437ControlGlyphs[byte];
  if (byte == kDelete) return kCodePage437DeleteGlyph;
  return code_page_437_character(byte);
}

char32_t terminal_character_of(char32_t ch) {
  if (ch < 0x80) return terminal_character(static_cast<unsigned char>(ch));
  if (ch < 0xA0) return '?';
  return ch;
}

void append_terminal_utf8(std::string_view text, TextEncoding encoding,
                          std::string& out) {
  for_each_terminal_character(text, encoding, [&](char32_t ch) {
    char bytes[4];
    out.append(bytes, put_utf8(ch, bytes));
  });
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
