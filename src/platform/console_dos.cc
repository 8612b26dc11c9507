// The DOS console. Screen and cursor control go through the BIOS, so they
// act on the screen even when standard output is redirected and never
// reach it. Standard output that is the screen goes through the BIOS too,
// every byte shown as its code page 437 glyph, so that no byte of a
// tagline is ever obeyed as a control by DOS's console driver (ANSI.SYS
// and its kind); UTF-8 text, that of a run on a UTF-8 file, is shown there
// as the code page 437 glyph of each character. Standard output elsewhere,
// and standard error, go through DOS, the text's bytes as they are, with
// each LF as CR LF. The text may be a tagline, which lies beyond the data
// segment's first 64 KiB: its bytes are read with text_byte().

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_calls_dos.h"
#include "platform/system_console.h"
#include "text/text_bytes.h"

namespace veko {
namespace {

constexpr std::uint16_t kStandardOutput = 1;
constexpr std::uint16_t kStandardError = 2;
// The BIOS data area: the rows of the screen less one (kept by EGA and
// later adapters; 0 before them, which had 25).
constexpr std::uint16_t kScreenLastRow = 0x84;
constexpr std::uint8_t kMonochromeMode = 7;
// Cursor shapes: the first and last scan line, or bit 5 of the first for
// no cursor.
constexpr std::uint16_t kHiddenCursor = 0x2000;
constexpr std::uint16_t kColourCursor = 0x0607;
constexpr std::uint16_t kMonochromeCursor = 0x0B0C;
constexpr std::uint16_t kGreyOnBlack = 0x07;
// The device information of a handle: a device, and the console's output.
constexpr std::uint16_t kConsoleOutput = 0x82;
constexpr std::uint16_t kTabStops = 8;

// Text for a DOS handle, with each LF written as CR LF, gathered in a
// buffer and sent when it is full or flushed. The first failed write is
// kept and nothing more is sent.
class CrLfWriter {
 public:
  explicit CrLfWriter(std::uint16_t handle) : handle_(handle) {}

  void write(std::string_view text) {
    for (const char* p = text.data(); p != text.data() + text.size(); ++p) {
      const char c = text_byte(p);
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

void set_normal_cursor() {
  const auto mode = static_cast<std::uint8_t>(dos::call_video(0x0F00).ax);
  dos::call_video(0x0100, 0,
                  mode == kMonochromeMode ? kMonochromeCursor : kColourCursor);
}

// The page shown, in the upper byte as the BIOS takes it in BX.
std::uint16_t shown_page(const dos::VideoRegisters& state) {
  return state.bx & 0xFF00;
}

// The columns of the screen; 80 where the BIOS keeps no count.
std::uint16_t screen_columns(const dos::VideoRegisters& state) {
  const std::uint16_t columns = state.ax >> 8;
  return columns == 0 ? 80 : columns;
}

bool standard_output_is_screen() {
  dos::Registers r;
  r.ax = 0x4400;
  r.bx = kStandardOutput;
  return dos::call(r) && (r.dx & kConsoleOutput) == kConsoleOutput;
}

// Moves the cursor to the start of the next line, the screen scrolling up
// at its bottom, as DOS's own output does. `page` is as shown_page() gives
// it. Returns the new position: the row in the upper byte, the column in
// the lower.
std::uint16_t start_next_line(std::uint16_t page) {
  dos::call_video(0x0E00 | '\r', page | kGreyOnBlack);
  dos::call_video(0x0E00 | '\n', page | kGreyOnBlack);
  return dos::call_video(0x0300, page).dx;
}

// The glyph that the BIOS shows for the byte `c`: its own, but a blank for
// NUL.
unsigned char glyph_of(char c) {
  return static_cast<unsigned char>(c == '\0' ? ' ' : c);
}

// Shows code page 437 `text` on the screen from the cursor on, each byte
// as its glyph, but for LF, which ends the line, TAB, which moves the
// cursor to the next stop (every eighth column, the last column at most),
// and NUL, which is a blank. A full row goes on in the next. In a
// graphics mode the text is grey.
void show_on_screen(std::string_view text) {
  const dos::VideoRegisters state = dos::call_video(0x0F00);
  const std::uint16_t page = shown_page(state);
  const std::uint16_t columns = screen_columns(state);
  std::uint16_t cursor = dos::call_video(0x0300, page).dx;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text_byte(text.data() + i);
    std::uint16_t column = cursor & 0xFF;
    if (c == '\n') {
      cursor = start_next_line(page);
      ++i;
      continue;
    }
    if (c == '\t') {
      column = std::min<std::uint16_t>((column / kTabStops + 1) * kTabStops,
                                       columns - 1);
      ++i;
    } else {
      // A run of one glyph, as far as the row goes, at once from the
      // cursor on: the BIOS writes any byte as its glyph, and in a text
      // mode each cell keeps its colours.
      const unsigned char glyph = glyph_of(c);
      std::uint16_t run = 1;
      while (i + run < text.size() && run < columns - column &&
             glyph_of(text_byte(text.data() + i + run)) == glyph)
        ++run;
      dos::call_video(0x0A00 | glyph, page | kGreyOnBlack, run);
      i += run;
      column += run;
      if (column == columns) {
        cursor = start_next_line(page);
        continue;
      }
    }
    cursor = static_cast<std::uint16_t>((cursor & 0xFF00) | column);
    dos::call_video(0x0200, page, 0, cursor);
  }
}

class DosConsole : public Console {
 public:
  void hide_cursor() override { dos::call_video(0x0100, 0, kHiddenCursor); }

  void clear_screen() override {
    const dos::VideoRegisters state = dos::call_video(0x0F00);
    const std::uint16_t page = shown_page(state);
    const std::uint16_t columns = screen_columns(state);
    std::uint16_t last_row = dos::bios_data_word(kScreenLastRow) & 0xFF;
    if (last_row == 0) last_row = 24;
    // Scrolling the whole window by 0 lines blanks it.
    dos::call_video(0x0600, kGreyOnBlack << 8, 0,
                    static_cast<std::uint16_t>(last_row << 8 | (columns - 1)));
    dos::call_video(0x0200, page, 0, 0);
  }

  void restore_cursor() override { set_normal_cursor(); }

  void set_text_encoding(TextEncoding encoding) override {
    utf8_ = encoding == TextEncoding::Utf8;
  }

  // The screen shows each character as the same glyph in either encoding;
  // redirected text goes out in its encoding's bytes.
  bool text_waits_for_encoding() const override { return !on_screen_; }

  void write(std::string_view text) override {
    if (!on_screen_) {
      output_.write(text);
    } else if (!utf8_) {
      show_on_screen(text);
    } else {
      // Each character as the code page 437 byte that shows it.
      std::array<char, 64> bytes;
      std::size_t used = 0;
      for (std::size_t i = 0; i < text.size();) {
        bytes[used++] = code_page_437_byte(next_character(text, i));
        if (used == bytes.size() || i == text.size()) {
          show_on_screen(std::string_view(bytes.data(), used));
          used = 0;
        }
      }
    }
  }

  bool flush(std::string& error) override {
    if (on_screen_) {
      // DOS looks for Ctrl-C when text is written to the console through
      // it; for text that passes it by, it is asked to look here.
      dos::Registers r;
      r.ax = 0x0B00;
      (void)dos::call(r);
    }
    const dos::Error failure = output_.flush();
    if (failure != 0) error = dos::error_text(failure);
    return failure == 0;
  }

 private:
  bool on_screen_ = standard_output_is_screen();
  bool utf8_ = false;
  CrLfWriter output_{kStandardOutput};
};

}  // namespace

bool write_standard_output(std::string_view text, std::string& error) {
  const dos::Error failure = write_text(kStandardOutput, text);
  if (failure != 0) error = dos::error_text(failure);
  return failure == 0;
}

void write_standard_error(std::initializer_list<std::string_view> pieces) {
  // Piece by piece: the text joined would need code and memory for it.
  for (const std::string_view piece : pieces)
    (void)write_text(kStandardError, piece);
}

void restore_system_cursor() { set_normal_cursor(); }

std::string_view system_console_name() { return "DOS"; }

std::unique_ptr<Console> make_system_console() {
  return std::make_unique<DosConsole>();
}

}  // namespace veko
