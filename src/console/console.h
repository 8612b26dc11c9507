// The text console: standard output, and the screen and cursor of the
// terminal the program runs on.
#ifndef VEKO_CONSOLE_CONSOLE_H_
#define VEKO_CONSOLE_CONSOLE_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "text/text_encoding.h"

namespace veko {

class Console {
 public:
  virtual ~Console() = default;

  // Screen and cursor control. Each acts on the terminal itself, not on
  // standard output, and does nothing where there is no terminal or it
  // lacks the capability.
  virtual void hide_cursor() = 0;
  // Clears the screen and puts the cursor at column 1, row 1.
  virtual void clear_screen() = 0;
  // Sets the normal cursor shape.
  virtual void restore_cursor() = 0;

  // Sets the encoding of the text written from now on, code page 437 until
  // then, all text written before it having been sent. A run sets it to
  // that of its tagline file once it has read the file.
  virtual void set_text_encoding(TextEncoding encoding) = 0;
  // Whether text must wait for set_text_encoding() to come out right: true
  // where it goes out in the encoding set, as it does but for the DOS
  // screen, which shows every character as its code page 437 glyph in
  // either encoding.
  virtual bool text_waits_for_encoding() const { return true; }
  // Queues text, in the encoding set, with LF line ends, for standard
  // output. A redirected standard output gets its bytes as they are.
  virtual void write(std::string_view text) = 0;
  // Sends the queued text. Returns false, with the system's reason in
  // `error`, if this or any earlier sending of standard output failed.
  virtual bool flush(std::string& error) = 0;
};

// Standard error, where the program says what goes wrong beside its report:
// a refused command line, a file it cannot open, a failing standard output.
class StandardError {
 public:
  virtual ~StandardError() = default;

  // Writes `pieces`, one after the other, as one UTF-8 text with LF line
  // ends; a failure is not reported, there being nowhere left to report it.
  virtual void write(std::initializer_list<std::string_view> pieces) = 0;
};

// Writes `text` followed by one line end.
inline void write_line(Console& console, std::string_view text) {
  console.write(text);
  console.write("\n");
}

}  // namespace veko

#endif  // VEKO_CONSOLE_CONSOLE_H_
