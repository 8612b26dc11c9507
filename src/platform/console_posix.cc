// The console of a terminal on a POSIX system. Screen and cursor control
// go to the controlling terminal, with the sequences terminfo gives for
// $TERM, so they act even when standard output is redirected and never
// reach it. Text for a standard output that is a terminal is converted from
// code page 437, or from UTF-8 in a run on a UTF-8 file, to the locale's
// character set, with every control character shown as its glyph; a
// redirected standard output gets the text's bytes unchanged.

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

#include "console/terminal_text.h"
#include "platform/ending_signals_posix.h"
#include "platform/system_console.h"
#include "platform/system_io_posix.h"
#include "platform/terminfo_posix.h"

namespace veko {
namespace {

// The terminal and its normal-cursor sequence, for the signal handler,
// which uses the sequence only once the terminal is set.
std::atomic<int> g_terminal = -1;
char g_normal_cursor[64];
std::size_t g_normal_cursor_size = 0;

class TerminalConsole : public Console {
 public:
  TerminalConsole() {
    terminal_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const char* term = std::getenv("TERM");
    if (terminal_ >= 0 && term != nullptr && *term != '\0')
      sequences_ = terminal_sequences(term, terminal_);
    if (sequences_.normal_cursor_sequence.size() <= sizeof g_normal_cursor) {
      sequences_.normal_cursor_sequence.copy(g_normal_cursor,
                                             sizeof g_normal_cursor);
      g_normal_cursor_size = sequences_.normal_cursor_sequence.size();
      g_terminal = terminal_;
    }
    // A signal that ends the run gives back the cursor it hid.
    if (terminal_ >= 0 && g_normal_cursor_size > 0) handle_ending_signals();
    if (::isatty(STDOUT_FILENO)) choose_terminal_charset();
  }

  ~TerminalConsole() override {
    if (to_locale_ != kNoConversion) iconv_close(to_locale_);
    g_terminal = -1;
    if (terminal_ >= 0) ::close(terminal_);
  }
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void hide_cursor() override { control(sequences_.hide_cursor_sequence); }
  void clear_screen() override { control(sequences_.clear_screen_sequence); }
  void restore_cursor() override { control(sequences_.normal_cursor_sequence); }

  void set_text_encoding(TextEncoding encoding) override {
    encoding_ = encoding;
  }
  void write(std::string_view text) override { pending_.append(text); }

  bool flush(std::string& error) override {
    if (failure_ == 0 && !pending_.empty()) {
      prepare_for_terminal();
      failure_ = write_all(STDOUT_FILENO, pending_);
    }
    pending_.clear();
    if (failure_ != 0) error = system_error_text(failure_);
    return failure_ == 0;
  }

 private:
  static inline const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

  void control(const std::string& sequence) {
    if (terminal_ >= 0 && !sequence.empty()) write_all(terminal_, sequence);
  }

  // How text reaches a standard output that is a terminal.
  enum class Shown {
    Unchanged,  // standard output is not a terminal
    AsCodePage437,
    AsUtf8,
    Converted,  // from UTF-8 to the locale's character set by `to_locale_`
  };

  void choose_terminal_charset() {
    // Without the locale the character set is ASCII, which iconv can
    // still convert to.
    (void)std::setlocale(LC_CTYPE, "");
    const std::string charset = nl_langinfo(CODESET);
    if (charset == "IBM437" || charset == "CP437") {
      shown_ = Shown::AsCodePage437;
      return;
    }
    if (charset == "UTF-8") {
      shown_ = Shown::AsUtf8;
      return;
    }
    to_locale_ = iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
    // A character set iconv does not know gets ASCII, which it always does.
    if (to_locale_ == kNoConversion)
      to_locale_ = iconv_open("ASCII//TRANSLIT", "UTF-8");
    shown_ =
        to_locale_ != kNoConversion ? Shown::Converted : Shown::AsCodePage437;
  }

  void prepare_for_terminal() {
    switch (shown_) {
      case Shown::Unchanged:
        return;
      case Shown::AsCodePage437:
        if (encoding_ == TextEncoding::Utf8) {
          std::string bytes;
          bytes.reserve(pending_.size());
          for (std::size_t i = 0; i < pending_.size();)
            bytes.push_back(code_page_437_byte(next_character(pending_, i)));
          pending_.swap(bytes);
        }
        replace_terminal_controls(pending_);
        return;
      case Shown::AsUtf8:
      case Shown::Converted: {
        std::string utf8;
        utf8.reserve(pending_.size() * 3);
        append_terminal_utf8(pending_, encoding_, utf8);
        if (shown_ == Shown::Converted) convert_from_utf8(utf8);
        pending_.swap(utf8);
        return;
      }
    }
  }

  // Converts UTF-8 `text` to the locale's character set, in place. The
  // output grows as it needs to; a character the character set lacks, and
  // iconv cannot transliterate, becomes '?'.
  void convert_from_utf8(std::string& text) {
    std::string converted(text.size() + 16, '\0');
    char* in = text.data();
    std::size_t in_left = text.size();
    std::size_t done = 0;
    // A last call with no input ends a stateful character set's shifts.
    bool ended = false;
    while (!ended) {
      char* out = converted.data() + done;
      std::size_t out_left = converted.size() - done;
      const bool last = in_left == 0;
      const std::size_t result =
          last ? iconv(to_locale_, nullptr, nullptr, &out, &out_left)
               : iconv(to_locale_, &in, &in_left, &out, &out_left);
      done = converted.size() - out_left;
      if (result != static_cast<std::size_t>(-1)) {
        ended = last;
      } else if (errno == E2BIG || out_left == 0) {
        converted.resize(converted.size() * 2);
      } else if (last) {
        ended = true;
      } else {
        // EILSEQ, or EINVAL for a cut sequence: one character is skipped.
        converted[done++] = '?';
        do {
          ++in;
          --in_left;
        } while (in_left > 0 &&
                 (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
      }
    }
    converted.resize(done);
    text.swap(converted);
  }

  int terminal_ = -1;
  TerminalSequences sequences_;
  Shown shown_ = Shown::Unchanged;
  TextEncoding encoding_ = TextEncoding::CodePage437;
  iconv_t to_locale_ = kNoConversion;
  std::string pending_;
  int failure_ = 0;
};

}  // namespace

void restore_system_cursor() {
  const int terminal = g_terminal;
  if (terminal >= 0 && g_normal_cursor_size > 0)
    write_all(terminal,
              std::string_view(g_normal_cursor, g_normal_cursor_size));
}

// The system the program is built for, as CMake names it: Linux, FreeBSD
// and so on.
std::string_view system_console_name() { return VEKO_SYSTEM_NAME; }

bool write_standard_output(std::string_view text, std::string& error) {
  const int failure = write_all(STDOUT_FILENO, text);
  if (failure != 0) error = system_error_text(failure);
  return failure == 0;
}

void write_standard_error(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text += piece;
  (void)write_all(STDERR_FILENO, text);
}

std::unique_ptr<Console> make_system_console() {
  return std::make_unique<TerminalConsole>();
}

}  // namespace veko
