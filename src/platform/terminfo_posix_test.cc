#include "platform/terminfo_posix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace veko {
namespace {

// The places in an entry of the capabilities the tests set.
constexpr int kGenericType = 6;
// A place counts within its own section: this one and kNoPadChar are booleans, kPaddingBaudRate is
// a number, and those from kClearScreen to kPadChar are strings. So kPaddingBaudRate and
// kClearScreen can both be 5.
constexpr int kXonXoff = 20;
constexpr int kNoPadChar = 25;
constexpr int kPaddingBaudRate = 5;
constexpr int kClearScreen = 5;
constexpr int kCursorInvisible = 13;
constexpr int kCursorNormal = 16;
constexpr int kPadChar = 104;
// Both are negative, which the parser takes as no string at that place; kAbsent also fills the
// number slots that are not set.
constexpr int kAbsent = -1;
constexpr int kCancelled = -2;

// Low byte first, as read_short() takes it. Negative values survive the trip: -1 goes out as FF FF
// and is sign-extended back to -1.
void put_short(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The compiled entry of a terminal with `strings` (the others absent) and
// the `booleans` set, as tic writes it.
std::string compile(const std::map<int, std::string>& strings,
                    const std::vector<int>& set_booleans = {},
                    const std::map<int, long>& numbers = {},
                    const std::vector<int>& cancelled_strings = {},
                    bool wide_numbers = false) {
  struct {
    const std::vector<int>& booleans;
    const std::map<int, long>& numbers;
    const std::map<int, std::string>& strings;
    const std::vector<int>& cancelled_strings;
    bool wide_numbers;
  } d{set_booleans, numbers, strings, cancelled_strings, wide_numbers};
  const std::string names = "test|a terminal of the tests";
  int booleans = 0;
  // The section reaches just past the highest place set: kNoPadChar alone (25) gives 26 booleans,
  // the other 25 written as 0.
  for (int b : d.booleans) booleans = std::max(booleans, b + 1);
  int number_count = 0;
  for (const auto& [i, value] : d.numbers)
    number_count = std::max(number_count, i + 1);
  int string_count = 0;
  for (const auto& [i, value] : d.strings)
    string_count = std::max(string_count, i + 1);
  for (int i : d.cancelled_strings)
    string_count = std::max(string_count, i + 1);
  std::string table;
  std::vector<int> offsets(static_cast<std::size_t>(string_count), kAbsent);
  for (const auto& [i, value] : d.strings) {
    // The offset is the length of the table before the string goes in. The NUL pushed after it is
    // what Entry::offset() searches for before it accepts the string.
    offsets[static_cast<std::size_t>(i)] = static_cast<int>(table.size());
    table += value;
    table.push_back('\0');
  }
  for (int i : d.cancelled_strings)
    offsets[static_cast<std::size_t>(i)] = kCancelled;

  std::string out;
  put_short(out, d.wide_numbers ? 01036 : 0432);
  put_short(out, static_cast<int>(names.size() + 1));
  put_short(out, booleans);
  put_short(out, number_count);
  put_short(out, string_count);
  put_short(out, static_cast<int>(table.size()));
  out += names;
  out.push_back('\0');
  for (int i = 0; i < booleans; ++i) {
    const bool set =
        std::find(d.booleans.begin(), d.booleans.end(), i) != d.booleans.end();
    out.push_back(set ? 1 : 0);
  }
  // With their NUL the names take 29 bytes, so without booleans the numbers would begin at 12 + 29
  // = 41; the extra byte moves them to 42. The parser skips the same byte, and without it every
  // later section would be read one byte off.
  if (out.size() % 2 != 0) out.push_back('\0');
  for (int i = 0; i < number_count; ++i) {
    const auto found = d.numbers.find(i);
    const long value = found == d.numbers.end() ? kAbsent : found->second;
    put_short(out, static_cast<int>(value & 0xFFFF));
    // The upper half follows the lower: 100000 is 0x186A0, written as 0x86A0 and then 1.
    if (d.wide_numbers)
      put_short(out, static_cast<int>((value >> 16) & 0xFFFF));
  }
  for (int offset : offsets) put_short(out, offset);
  return out + table;
}

struct Case {
  const char* what;
  std::string entry;
  long baud_rate;
  TerminalSequences expected;
};

TEST(TerminfoTest, WritesTheSequencesAsTheTerminfoLibraryDoes) {
  const std::string kPads10(10, '\0');  // 10 ms at 9600 bits a second
  const Case cases[] = {
      {"plain sequences",
       compile({{kCursorInvisible, "\x1b[?25l"},
                {kClearScreen, "\x1b[H\x1b[2J"},
                {kCursorNormal, "\x1b[?12l\x1b[?25h"}}),
       38400,
       {"\x1b[?25l", "\x1b[H\x1b[2J", "\x1b[?12l\x1b[?25h"}},
      {"padding as NULs at the speed, the tenth dropped",
       compile({{kClearScreen, "\x1b[H$<10.9>"}, {kCursorNormal, "a$<5*>b"}}),
       9600,
       {"", "\x1b[H" + kPads10, "a" + std::string(5, '\0') + "b"}},
      {"padding as the pad character",
       compile({{kClearScreen, "x$<10>"}, {kPadChar, "\x7f"}}),
       9600,
       {"", "x" + std::string(10, '\x7f'), ""}},
      {"padding under flow control too",
       compile({{kClearScreen, "x$<10>"}, {kCursorNormal, "y$<10/>"}},
               {kXonXoff}),
       9600,
       {"", "x" + kPads10, "y" + kPads10}},
      {"padding below the padding speed too",
       compile({{kClearScreen, "x$<10>"}}, {}, {{kPaddingBaudRate, 19200}}),
       9600,
       {"", "x" + kPads10, ""}},
      {"a padding speed in numbers of 32 bits",
       compile({{kClearScreen, "x$<10>"}}, {}, {{kPaddingBaudRate, 100000}}, {},
               true),
       115200,
       {"", "x" + std::string(128, '\0'), ""}},
      {"delays whose count wraps in 32 bits, as the library's does",
       compile({{kClearScreen, "a$<56000>"},
                {kCursorNormal, "b$<111849>"},
                {kCursorInvisible, "c$<999999999>"}}),
       38400,
       {"c", "a", "b" + std::string(3, '\0')}},
      {"a delay whose count wraps below zero pads nothing",
       compile({{kClearScreen, "a$<300000000>"}}),
       38400,
       {"", "a", ""}},
      {"the padding of a capability stops at what a second takes",
       compile(
           {{kClearScreen, "a$<900>b$<900>c"}, {kCursorNormal, "d$<137889>"}}),
       9600,
       {"", "a" + std::string(960, '\0') + "b" + std::string(106, '\0') + "c",
        "d" + std::string(1066, '\0')}},
      {"no padding at a speed that is not known",
       compile({{kClearScreen, "x$<10>"}}),
       -1,
       {"", "x", ""}},
      {"a terminal that is waited for instead",
       compile({{kClearScreen, "x$<10/>"}}, {kNoPadChar}),
       9600,
       {"", "x", ""}},
      {"dollars that are no padding",
       compile({{kClearScreen, "a$b$<x>$<3"}, {kCursorNormal, "$"}}),
       9600,
       {"", "a$b$<x>$<3", "$"}},
      {"a cancelled capability",
       compile({{kCursorInvisible, "z"}}, {}, {}, {kCursorNormal}),
       9600,
       {"z", "", ""}},
      {"a generic terminal",
       compile({{kCursorInvisible, "z"}}, {kGenericType}),
       9600,
       {}},
  };
  for (const Case& c : cases) {
    TerminalSequences sequences;
    EXPECT_TRUE(sequences_from_entry(c.entry, c.baud_rate, sequences))
        << c.what;
    EXPECT_EQ(sequences.hide_cursor_sequence, c.expected.hide_cursor_sequence)
        << c.what;
    EXPECT_EQ(sequences.clear_screen_sequence, c.expected.clear_screen_sequence)
        << c.what;
    EXPECT_EQ(sequences.normal_cursor_sequence,
              c.expected.normal_cursor_sequence)
        << c.what;
  }
}

TEST(TerminfoTest, ABooleanIsSetOnlyByTheByteOne) {
  // The byte of "npc", the terminal waited for instead of padded, after
  // the header and the names.
  std::string entry = compile({{kClearScreen, "x$<10>"}}, {kNoPadChar});
  const std::size_t npc =
      12 + std::string("test|a terminal of the tests").size() + 1 + kNoPadChar;
  ASSERT_EQ(entry[npc], 1);
  for (const char byte : {'\xFF', '\x02', '\xFE'}) {
    entry[npc] = byte;
    TerminalSequences sequences;
    EXPECT_TRUE(sequences_from_entry(entry, 9600, sequences));
    EXPECT_EQ(sequences.clear_screen_sequence, "x" + std::string(10, '\0'))
        << int(byte);
  }
}

TEST(TerminfoTest, RefusesAnEntryCutShort) {
  const std::string entry = compile({{kClearScreen, "\x1b[H\x1b[2J"}});
  // The whole entry is 62 bytes: 12 of header, 29 of names, 1 to make it even, 12 for six offsets
  // and 8 of table. The table comes last and its size is in the header, so even 61 bytes must be
  // refused.
  for (std::size_t size = 0; size < entry.size(); ++size) {
    TerminalSequences sequences;
    EXPECT_FALSE(sequences_from_entry(entry.substr(0, size), 0, sequences))
        << size;
    EXPECT_EQ(sequences.clear_screen_sequence, "") << size;
  }
  TerminalSequences sequences;
  // These 19 bytes are enough for a header, so it is the magic number that refuses them.
  EXPECT_FALSE(sequences_from_entry("not an entry at all", 0, sequences));
}

}  // namespace
}  // namespace veko
