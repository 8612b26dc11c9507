// Holding the first text of a run until the encoding of its text is known.
#ifndef VEKO_CONSOLE_HELD_CONSOLE_H_
#define VEKO_CONSOLE_HELD_CONSOLE_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.h"
#include "text/text_encoding.h"

namespace veko {

// Writes code page 437 `text` to `console` in `encoding`: as it is, or in
// its UTF-8 form.
void write_in_encoding(Console& console, std::string_view text,
                       TextEncoding encoding);

// Writes UTF-8 `text`, such as the reason of a failure, to `console` in
// `encoding`: as it is, or each character as its code page 437 byte, '?'
// for one that code page 437 lacks.
void write_utf8_in_encoding(Console& console, std::string_view text,
                            TextEncoding encoding);

// A console that holds the text written to it until it is released, for a
// run, whose text is all in the encoding of its tagline file, to write its
// banner before it has read the file. Screen and cursor control act on the
// console at once. Text that is flushed before the release, as a run that
// waits for another's turn flushes it, cannot wait: from then on the text
// goes to the console as it comes, in code page 437 until the release.
// A console whose text need not wait for its encoding gets it at once.
class HeldConsole : public Console {
 public:
  explicit HeldConsole(Console& console)
      : console_(console), passing_(!console.text_waits_for_encoding()) {}

  void hide_cursor() override;
  void clear_screen() override;
  void restore_cursor() override;
  void set_text_encoding(TextEncoding encoding) override;
  // Holds a copy of code page 437 `text`. Text beyond what it can hold
  // goes to the console at once, after the held text, as code page 437.
  void write(std::string_view text) override;
  bool flush(std::string& error) override;

  // Sets the console's encoding to `encoding` and writes the held text to
  // it in that encoding.
  void release(TextEncoding encoding);

 private:
  // Writes what is held as code page 437 and lets all further text pass.
  void pass_on();

  Console& console_;
  // The banner and the searching line take about 550 bytes.
  std::array<char, 1024> text_;
  std::size_t held_ = 0;
  // The text need not wait, the room ran out, or the text was flushed.
  bool passing_;
};

}  // namespace veko

#endif  // VEKO_CONSOLE_HELD_CONSOLE_H_
