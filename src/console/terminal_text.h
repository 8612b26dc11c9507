// How the text of a run is shown on a terminal. Every code page 437 byte is
// shown as the character code page 437 draws for it, the control bytes
// too, and so is every control character of UTF-8 text, so that the bytes
// of a tagline can never act as controls of the terminal.
#ifndef VEKO_CONSOLE_TERMINAL_TEXT_H_
#define VEKO_CONSOLE_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

#include "text/text_encoding.h"

namespace veko {

// The character a terminal shows for the code page 437 `byte`. LF and TAB
// stay themselves and NUL is a blank; every other byte below 0x20, and
// 0x7F, is its glyph (0x01 is U+263A, 0x1B U+2190, 0x7F U+2302); every
// other byte is its code page 437 character.
char16_t terminal_character(unsigned char byte);

// The character a terminal shows for the character `ch` of UTF-8 text: one
// below 0x80 as terminal_character shows that byte, a C1 control (U+0080
// to U+009F) as '?', every other character as itself.
char32_t terminal_character_of(char32_t ch);

// Calls `show(ch)` with the character a terminal shows for each character
// of `text`, which is in `encoding`.
template <typename Show>
void for_each_terminal_character(std::string_view text, TextEncoding encoding,
                                 Show&& show) {
  if (encoding == TextEncoding::CodePage437) {
    for (const char c : text)
      show(char32_t{terminal_character(static_cast<unsigned char>(c))});
    return;
  }
  for (std::size_t i = 0; i < text.size();)
    show(terminal_character_of(next_character(text, i)));
}

// Appends `text`, which is in `encoding`, to `out` in UTF-8, each
// character as a terminal shows it.
void append_terminal_utf8(std::string_view text, TextEncoding encoding,
                          std::string& out);

// Makes code page 437 `text` safe for a terminal that uses code page 437
// itself, where a control byte has no glyph: NUL becomes a blank and every
// other byte below 0x20 but LF and TAB, and 0x7F, becomes '?'.
void replace_terminal_controls(std::string& text);

}  // namespace veko

#endif  // VEKO_CONSOLE_TERMINAL_TEXT_H_
