// The scans of the text on DOS: those of text_scan_words.h, through windows
// of the memory where the text lies, beyond the data segment's first 64 KiB
// (platform/far_memory_dos.h), one window after another.

#include "platform/far_memory_dos.h"
#include "text/text_scan.h"
#include "text/text_scan_words.h"

namespace veko {
namespace {

// The text through the window that FS holds: pointers into the window.
class WindowBytes {
 public:
  explicit WindowBytes(const dos::FarWindow& window) : window_(window) {}

  static words::Word word(const char* p) { return dos::far_word(p); }
  static char byte(const char* p) { return dos::far_byte(p); }
  static void set_byte(char* p, char c) { dos::set_far_byte(p, c); }
  char* address(char* p) const { return window_.in_data(p); }

 private:
  const dos::FarWindow& window_;
};

// Returns what `scan(bytes, p, end)` finds in [p, end), window by window:
// a find short of a window's end, or `end`.
template <typename Char, typename Scan>
Char* find_by_windows(Char* p, Char* end, Scan scan) {
  for (;;) {
    const dos::FarWindow window(p);
    Char* const stop = window.end_before(end);
    Char* const found = window.in_data(
        scan(WindowBytes(window), window.in_window(p), window.in_window(stop)));
    if (found != stop || stop == end) return found;
    p = stop;
  }
}

}  // namespace

const char* find_high_byte(const char* p, const char* end) {
  return find_by_windows(
      p, end, [](const WindowBytes& bytes, const char* from, const char* to) {
        return words::find_high_byte(bytes, from, to);
      });
}

std::size_t take_short_lines(char*& next, char* end, std::string_view* records,
                             std::size_t most) {
  std::size_t made = 0;
  for (;;) {
    const dos::FarWindow window(next);
    char* const stop = window.end_before(end);
    char* line = window.in_window(next);
    const std::size_t taken = words::take_short_lines(
        WindowBytes(window), line, window.in_window(stop), records + made,
        most - made);
    made += taken;
    next = window.in_data(line);
    // Where the window ends before the text, the lines go on in the next
    // one, from the first that this one did not hold whole.
    if (stop == end || taken == 0 || made == most) return made;
  }
}

char* find_line_end(char* p, char* end) {
  return find_by_windows(p, end,
                         [](const WindowBytes& bytes, char* from, char* to) {
                           return words::find_line_end(bytes, from, to);
                         });
}

char* find_long_line_end(char* p, char* end) { return find_line_end(p, end); }

Utf8Blocks check_utf8_blocks(const char* p, const char* end) {
  // Each window is checked up to a character that its last four bytes
  // may cut, where the next one takes over.
  for (;;) {
    const dos::FarWindow window(p);
    const char* const stop = window.end_before(end);
    const Utf8Blocks blocks = words::check_utf8_characters(
        WindowBytes(window), window.in_window(p), window.in_window(stop));
    const char* const reached = window.in_data(blocks.stop);
    if (!blocks.valid || stop == end) return {reached, blocks.valid};
    p = reached;
  }
}

}  // namespace veko
