#include "console/held_console.h"

namespace veko {

void write_in_encoding(Console& console, std::string_view text,
                       TextEncoding encoding) {
  if (encoding == TextEncoding::CodePage437) {
    console.write(text);
    return;
  }
  // Each byte of code page 437 is one character, so cutting the text anywhere splits none; 70
  // bytes go out as 32, 32 and 6.
  constexpr std::size_t kPiece = 32;
  char bytes[kPiece * kMostUtf8PerByte];
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const char* const end =
        put_in_encoding(text.substr(at, kPiece), encoding, bytes);
    console.write({bytes, static_cast<std::size_t>(end - bytes)});
  }
}

void write_utf8_in_encoding(Console& console, std::string_view text,
                            TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) {
    console.write(text);
    return;
  }
  char bytes[32];
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    bytes[used++] = code_page_437_byte(next_character(text, i));
    if (used == sizeof bytes || i == text.size()) {
      console.write({bytes, used});
      used = 0;
    }
  }
}

void HeldConsole::hide_cursor() { console_.hide_cursor(); }
void HeldConsole::clear_screen() { console_.clear_screen(); }
void HeldConsole::restore_cursor() { console_.restore_cursor(); }
// Ignored, since the encoding is set through release().
void HeldConsole::set_text_encoding(TextEncoding) {}

void HeldConsole::write(std::string_view text) {
  if (!passing_ && text.size() > text_.size() - held_) pass_on();
  if (passing_) {
    console_.write(text);
    return;
  }
  text.copy(text_.data() + held_, text.size());
  held_ += text.size();
}

bool HeldConsole::flush(std::string& error) {
  // What is to be seen now cannot wait for the file's encoding.
  if (!passing_) pass_on();
  return console_.flush(error);
}

void HeldConsole::pass_on() {
  release(TextEncoding::CodePage437);
  // Set only after release(), which would otherwise flush the console first.
  passing_ = true;
}

void HeldConsole::release(TextEncoding encoding) {
  // Text passed on already goes out in code page 437, before the encoding
  // changes.
  if (passing_) {
    std::string error;
    (void)console_.flush(error);
  }
  console_.set_text_encoding(encoding);
  if (held_ > 0) write_in_encoding(console_, {text_.data(), held_}, encoding);
  held_ = 0;
}

}  // namespace veko
