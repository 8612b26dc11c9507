// The Windows console. Screen and cursor control go to the console itself
// (CONOUT$), so they act even when standard output is redirected and never
// reach it. Standard output gets CR LF line ends, the platform's own. When
// it is a console, the text is written as wide characters, every code page
// 437 byte as the character code page 437 draws for it and every character
// of UTF-8 text as itself, so that the glyphs come out right in any code
// page and a control character is shown, never obeyed.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "console/terminal_text.h"
#include "platform/system_console.h"
#include "platform/system_io_win32.h"

namespace veko {
namespace {

// The standard cursor: a quarter of the character cell.
constexpr DWORD kNormalCursorSize = 25;
// Large writes to a console are made in pieces of this many characters.
constexpr std::size_t kConsolePiece = 8192;

// The console, for the console control handler, which runs on a thread of
// its own.
std::atomic<HANDLE> g_console{INVALID_HANDLE_VALUE};

// `text` with every LF made CR LF.
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

void set_normal_cursor(HANDLE console) {
  const CONSOLE_CURSOR_INFO normal = {kNormalCursorSize, TRUE};
  SetConsoleCursorInfo(console, &normal);
}

class WindowsConsole : public Console {
 public:
  WindowsConsole() {
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    g_console.store(console_);
    output_ = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    wide_ = GetConsoleMode(output_, &mode);
  }

  ~WindowsConsole() override {
    g_console.store(INVALID_HANDLE_VALUE);
    if (console_ != INVALID_HANDLE_VALUE) CloseHandle(console_);
  }

  void hide_cursor() override {
    CONSOLE_CURSOR_INFO cursor;
    if (console_ == INVALID_HANDLE_VALUE ||
        !GetConsoleCursorInfo(console_, &cursor))
      return;
    cursor.bVisible = FALSE;
    SetConsoleCursorInfo(console_, &cursor);
  }

  void clear_screen() override {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (console_ == INVALID_HANDLE_VALUE ||
        !GetConsoleScreenBufferInfo(console_, &screen))
      return;
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) *
                        static_cast<DWORD>(screen.dwSize.Y);
    const COORD home = {0, 0};
    DWORD done;
    FillConsoleOutputCharacterW(console_, L' ', cells, home, &done);
    FillConsoleOutputAttribute(console_, screen.wAttributes, cells, home,
                               &done);
    SetConsoleCursorPosition(console_, home);
  }

  void restore_cursor() override {
    if (console_ != INVALID_HANDLE_VALUE) set_normal_cursor(console_);
  }

  void set_text_encoding(TextEncoding encoding) override {
    encoding_ = encoding;
  }
  void write(std::string_view text) override { pending_.append(text); }

  bool flush(std::string& error) override {
    if (failure_ == 0 && !pending_.empty()) {
      if (wide_) {
        failure_ = write_wide();
      } else {
        const std::string text = with_crlf(pending_);
        failure_ = write_all(output_, text);
      }
    }
    pending_.clear();
    if (failure_ != 0) error = system_error_text(failure_);
    return failure_ == 0;
  }

 private:
  // Returns 0, or the error of the failed write.
  DWORD write_wide() {
    for (std::size_t start = 0, end = 0; start < pending_.size(); start = end) {
      end = start + std::min(kConsolePiece, pending_.size() - start);
      // A piece of UTF-8 text ends where a character does, which is at
      // most three bytes on.
      for (int more = 0;
           more < 3 && encoding_ == TextEncoding::Utf8 &&
           end < pending_.size() &&
           (static_cast<unsigned char>(pending_[end]) & 0xC0) == 0x80;
           ++more)
        ++end;
      // No byte gives more than two wide characters: an LF is CR LF, and a
      // character beyond the basic plane takes four bytes.
      wchar_t wide[2 * (kConsolePiece + 3)];
      DWORD length = 0;
      for_each_terminal_character(
          std::string_view(pending_).substr(start, end - start), encoding_,
          [&](char32_t ch) {
            if (ch == '\n') wide[length++] = L'\r';
            if (ch >= 0x10000) {
              wide[length++] =
                  static_cast<wchar_t>(0xD800 + ((ch - 0x10000) >> 10));
              ch = 0xDC00 + ((ch - 0x10000) & 0x3FF);
            }
            wide[length++] = static_cast<wchar_t>(ch);
          });
      const wchar_t* data = wide;
      DWORD left = length;
      while (left > 0) {
        DWORD written;
        if (!WriteConsoleW(output_, data, left, &written, nullptr))
          return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        data += written;
        left -= written;
      }
    }
    return 0;
  }

  HANDLE console_;
  HANDLE output_;
  bool wide_ = false;  // standard output is a console
  TextEncoding encoding_ = TextEncoding::CodePage437;
  std::string pending_;
  DWORD failure_ = 0;
};

}  // namespace

void restore_system_cursor() {
  const HANDLE console = g_console.load();
  if (console != INVALID_HANDLE_VALUE) set_normal_cursor(console);
}

std::string_view system_console_name() { return "Windows"; }

bool write_standard_output(std::string_view text, std::string& error) {
  const std::string crlf = with_crlf(text);
  const DWORD failure = write_all(GetStdHandle(STD_OUTPUT_HANDLE), crlf);
  if (failure != 0) error = system_error_text(failure);
  return failure == 0;
}

void write_standard_error(std::initializer_list<std::string_view> pieces) {
  // In code page 437, each character of the text's UTF-8 as its byte, with
  // CR LF line ends, as the C library's standard error in text mode has.
  std::string text;
  for (const std::string_view piece : pieces) {
    for (std::size_t i = 0; i < piece.size();) {
      const char byte = code_page_437_byte(next_character(piece, i));
      if (byte == '\n') text.push_back('\r');
      text.push_back(byte);
    }
  }
  (void)write_all(GetStdHandle(STD_ERROR_HANDLE), text);
}

std::unique_ptr<Console> make_system_console() {
  return std::make_unique<WindowsConsole>();
}

}  // namespace veko
