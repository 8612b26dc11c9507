// The Windows console. Screen and cursor control go to the console itself
// (CONOUT$), so they act even when standard output is redirected and never
// reach it. Standard output gets CR LF line ends, the platform's own; when
// it is a console that does not show code page 437, the text is converted
// and written as wide characters so that the glyphs come out right.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "console/console.h"
#include "console/windows_error.h"

namespace veko {
namespace {

constexpr UINT kCodePage437 = 437;
// The standard cursor: a quarter of the character cell.
constexpr DWORD kNormalCursorSize = 25;
// Large writes to a console are made in pieces of this many characters.
constexpr std::size_t kConsolePiece = 8192;

// The console, for the console control handler, which runs on a thread of
// its own.
std::atomic<HANDLE> g_console{INVALID_HANDLE_VALUE};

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
    wide_ =
        GetConsoleMode(output_, &mode) && GetConsoleOutputCP() != kCodePage437;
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

  void write(std::string_view text) override {
    for (const char c : text) {
      if (c == '\n') pending_.push_back('\r');
      pending_.push_back(c);
    }
  }

  bool flush(std::string& error) override {
    if (failure_ == 0 && !pending_.empty())
      failure_ = wide_ ? write_wide() : write_bytes();
    pending_.clear();
    if (failure_ != 0) error = windows_error_text(failure_);
    return failure_ == 0;
  }

 private:
  // Each returns 0, or the error of the failed write.
  DWORD write_bytes() {
    const char* data = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
      DWORD written;
      const DWORD size =
          static_cast<DWORD>(std::min<std::size_t>(left, 1 << 30));
      if (!WriteFile(output_, data, size, &written, nullptr))
        return GetLastError();
      if (written == 0) return ERROR_WRITE_FAULT;
      data += written;
      left -= written;
    }
    return 0;
  }

  DWORD write_wide() {
    for (std::size_t start = 0; start < pending_.size();
         start += kConsolePiece) {
      const int size =
          static_cast<int>(std::min(kConsolePiece, pending_.size() - start));
      // Code page 437 has one character for each byte, none outside the
      // basic plane.
      wchar_t wide[kConsolePiece];
      const int length = MultiByteToWideChar(
          kCodePage437, 0, pending_.data() + start, size, wide, size);
      if (length == 0) return GetLastError();
      const wchar_t* data = wide;
      DWORD left = static_cast<DWORD>(length);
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
  bool wide_ = false;  // standard output is a console not showing 437
  std::string pending_;
  DWORD failure_ = 0;
};

}  // namespace

void restore_system_cursor_on_signal() {
  const HANDLE console = g_console.load();
  if (console != INVALID_HANDLE_VALUE) set_normal_cursor(console);
}

std::string_view system_console_name() { return "Windows"; }

void write_standard_error(std::string_view text) {
  // CR LF line ends, as the C library's standard error in text mode has.
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(c);
  }
  DWORD written;
  (void)WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(),
                  static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::unique_ptr<Console> make_system_console() {
  return std::make_unique<WindowsConsole>();
}

}  // namespace veko
