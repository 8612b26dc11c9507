// The DOS console. Screen and cursor control go through the BIOS, so they
// act on the screen even when standard output is redirected and never
// reach it. Standard output and standard error go through DOS, with each
// LF as CR LF: code page 437 text as it is, and UTF-8 text as it is where
// standard output is redirected and in code page 437 on the screen.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/dos_calls_dos.h"

namespace veko {
namespace {

constexpr std::uint16_t kStandardOutput = 1;
constexpr std::uint16_t kStandardError = 2;
// The BIOS data area: the columns of the screen, and its rows less one
// (kept by EGA and later adapters; 0 before them, which had 25).
constexpr std::uint16_t kScreenColumns = 0x4A;
constexpr std::uint16_t kScreenLastRow = 0x84;
constexpr std::uint8_t kMonochromeMode = 7;
// Cursor shapes: the first and last scan line, or bit 5 of the first for
// no cursor.
constexpr std::uint16_t kHiddenCursor = 0x2000;
constexpr std::uint16_t kColourCursor = 0x0607;
constexpr std::uint16_t kMonochromeCursor = 0x0B0C;
constexpr std::uint16_t kGreyOnBlack = 0x07;
// What DOS says of a handle (int 0x21, AX 0x4400): a device, and the
// console's output.
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kIsConsoleOutput = 0x02;

// Text for a DOS handle, with each LF written as CR LF, gathered in a
// buffer and sent when it is full or flushed. The first failed write is
// kept and nothing more is sent.
class CrLfWriter {
 public:
  explicit CrLfWriter(std::uint16_t handle) : handle_(handle) {}

  void write(std::string_view text) {
    for (const char c : text) {
      if (used_ + 2 > buffer_.size()) send();
      if (c == '\n') buffer_[used_++] = '\r';
      buffer_[used_++] = c;
    }
  }

  // Sends what is buffered. Returns 0, or the error of the first write
  // that failed.
  dos::Error flush() {
    send();
    return failure_;
  }

 private:
  void send() {
    if (failure_ == 0 && used_ > 0)
      failure_ = dos::write_all(handle_, buffer_.data(), used_);
    used_ = 0;
  }

  std::uint16_t handle_;
  std::array<char, 512> buffer_;
  std::size_t used_ = 0;
  dos::Error failure_ = 0;
};

// Writes `text` to `handle` straight away. Returns 0, or the error.
dos::Error write_text(std::uint16_t handle, std::string_view text) {
  CrLfWriter writer(handle);
  writer.write(text);
  return writer.flush();
}

// Whether standard output is the screen.
bool output_is_screen() {
  dos::Registers r;
  r.ax = 0x4400;
  r.bx = kStandardOutput;
  return dos::call(r) && (r.dx & kIsDevice) != 0 &&
         (r.dx & kIsConsoleOutput) != 0;
}

void set_normal_cursor() {
  const auto mode = static_cast<std::uint8_t>(dos::call_video(0x0F00));
  dos::call_video(0x0100, 0,
                  mode == kMonochromeMode ? kMonochromeCursor : kColourCursor);
}

class DosConsole : public Console {
 public:
  void hide_cursor() override { dos::call_video(0x0100, 0, kHiddenCursor); }

  void clear_screen() override {
    const std::uint32_t state = dos::call_video(0x0F00);
    const auto page = static_cast<std::uint16_t>(state >> 16 & 0xFF00);
    std::uint16_t columns = dos::bios_data_byte(kScreenColumns);
    if (columns == 0) columns = 80;
    std::uint16_t last_row = dos::bios_data_byte(kScreenLastRow);
    if (last_row == 0) last_row = 24;
    // Scrolling the whole window by 0 lines blanks it.
    dos::call_video(0x0600, kGreyOnBlack << 8, 0,
                    static_cast<std::uint16_t>(last_row << 8 | (columns - 1)));
    dos::call_video(0x0200, page, 0, 0);
  }

  void restore_cursor() override { set_normal_cursor(); }

  void set_text_encoding(TextEncoding encoding) override {
    to_code_page_437_ = encoding == TextEncoding::Utf8 && output_is_screen();
  }

  void write(std::string_view text) override {
    if (!to_code_page_437_) {
      output_.write(text);
      return;
    }
    // The screen shows code page 437: each character of UTF-8 text goes
    // there as the byte that shows it.
    std::array<char, 64> bytes;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
      bytes[used++] = code_page_437_byte(next_character(text, i));
      if (used == bytes.size() || i == text.size()) {
        output_.write(std::string_view(bytes.data(), used));
        used = 0;
      }
    }
  }

  bool flush(std::string& error) override {
    const dos::Error failure = output_.flush();
    if (failure != 0) error = dos::error_text(failure);
    return failure == 0;
  }

 private:
  CrLfWriter output_{kStandardOutput};
  bool to_code_page_437_ = false;
};

}  // namespace

bool write_standard_output(std::string_view text, std::string& error) {
  const dos::Error failure = write_text(kStandardOutput, text);
  if (failure != 0) error = dos::error_text(failure);
  return failure == 0;
}

void write_standard_error(std::string_view text) {
  (void)write_text(kStandardError, text);
}

void restore_system_cursor_on_signal() { set_normal_cursor(); }

std::string_view system_console_name() { return "DOS"; }

std::unique_ptr<Console> make_system_console() {
  return std::make_unique<DosConsole>();
}

}  // namespace veko
