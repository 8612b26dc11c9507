// How code page 437 text is shown on a terminal. Every byte is shown as
// the character code page 437 draws for it, the control bytes too, so that
// the bytes of a tagline can never act as controls of the terminal.
#ifndef VEKO_CONSOLE_TERMINAL_TEXT_H_
#define VEKO_CONSOLE_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

namespace veko {

// The character a terminal shows for the code page 437 `byte`. LF and TAB
// stay themselves and NUL is a blank; every other byte below 0x20, and
// 0x7F, is its glyph (0x01 is U+263A, 0x1B U+2190, 0x7F U+2302); every
// other byte is its code page 437 character.
char16_t terminal_character(unsigned char byte);

// Appends the code page 437 `text` to `out` in UTF-8, each byte as the
// character terminal_character gives.
void append_terminal_utf8(std::string_view text, std::string& out);

// Makes code page 437 `text` safe for a terminal that uses code page 437
// itself, where a control byte has no glyph: NUL becomes a blank and every
// other byte below 0x20 but LF and TAB, and 0x7F, becomes '?'.
void replace_terminal_controls(std::string& text);

}  // namespace veko

#endif  // VEKO_CONSOLE_TERMINAL_TEXT_H_
