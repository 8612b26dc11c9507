// The scans of the processor the tests are built for and, built a second
// time with text_scan_portable.cc (VEKO_PORTABLE_SCANS), the plain C++ ones
// that the DOS programs and every processor without a source of its own
// use: each against the same scan a byte at a time, with the bytes that
// matter at every place of a word and of the blocks the scans take, from
// every start within a word.
#include "text/text_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veko {
namespace {

#ifdef VEKO_PORTABLE_SCANS
constexpr bool kPortable = true;
#else
constexpr bool kPortable = false;
#endif

// The bytes next to those the scans look for: the line ends and the
// bytes below and above them, the end-of-text byte, and both sides of
// 0x80.
constexpr unsigned char kOddBytes[] = {0x00, 0x01, 0x09, 0x0A, 0x0B, 0x0C,
                                       0x0D, 0x0E, 0x0F, 0x1A, 0x20, 0x7F,
                                       0x80, 0x81, 0x8D, 0x8E, 0xFE, 0xFF};

// Text lengths around the words and pairs of words of the portable scans,
// the sixteen and thirty-two bytes of the vector scans and their windows
// and blocks of 64, 256 and 1024 bytes.
constexpr std::size_t kLengths[] = {
    0,  1,  2,  3,  4,  5,   7,   8,   9,   11,  12,  15,   16,   17,   23,  31,
    32, 33, 63, 64, 65, 127, 128, 255, 256, 257, 300, 1023, 1024, 1025, 1300};

// A buffer of text that starts `offset` bytes past a boundary of 64, with
// `around` before and after it.
class Placed {
 public:
  Placed(std::size_t offset, const std::string& text, char around = '\xAA')
      : bytes_(text.size() + offset + 64, around) {
    auto address = reinterpret_cast<std::uintptr_t>(bytes_.data());
    start_ = bytes_.data() + (64 - address % 64) % 64 + offset;
    std::copy(text.begin(), text.end(), start_);
    end_ = start_ + text.size();
  }
  char* begin() const { return start_; }
  char* end() const { return end_; }

 private:
  std::vector<char> bytes_;
  char* start_;
  char* end_;
};

std::size_t reference_line_end(std::string_view text) {
  const std::size_t found = text.find_first_of("\r\n");
  return found == std::string_view::npos ? text.size() : found;
}

std::size_t reference_high_byte(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
  }
  return text.size();
}

TEST(TextScanTest, FindsTheFirstLineEndAndTheFirstHighByte) {
  for (const std::size_t length : kLengths) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      // Each odd byte at each place of a text of plain letters, and a second
      // one after it, which the first must hide.
      for (const unsigned char odd : kOddBytes) {
        for (std::size_t at = 0; at < length; ++at) {
          if (length > 300 && at % 61 > 2 && at + 3 < length) continue;
          for (const unsigned char after : {'\n', '\x80'}) {
            std::string text(length, 'x');
            text[at] = static_cast<char>(odd);
            if (at + 3 < length) text[at + 3] = static_cast<char>(after);
            SCOPED_TRACE(testing::Message()
                         << "length " << length << ", start " << offset
                         << ", byte " << int{odd} << " at " << at);
            const Placed placed(offset, text);
            EXPECT_EQ(
                find_line_end(placed.begin(), placed.end()) - placed.begin(),
                static_cast<std::ptrdiff_t>(reference_line_end(text)));
            EXPECT_EQ(find_long_line_end(placed.begin(), placed.end()) -
                          placed.begin(),
                      static_cast<std::ptrdiff_t>(reference_line_end(text)));
            EXPECT_EQ(
                find_high_byte(placed.begin(), placed.end()) - placed.begin(),
                static_cast<std::ptrdiff_t>(reference_high_byte(text)));
          }
        }
      }
    }
  }
}

TEST(TextScanTest, AScanStopsAtTheEndItIsGiven) {
  // A line end or a high byte just past the end is not seen.
  for (const std::size_t length : kLengths) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      for (const char beyond : {'\r', '\n', '\x80', '\xFF'}) {
        const Placed placed(offset, std::string(length, 'x') + beyond);
        char* const end = placed.end() - 1;
        EXPECT_EQ(find_line_end(placed.begin(), end), end) << length;
        EXPECT_EQ(find_long_line_end(placed.begin(), end), end) << length;
        EXPECT_EQ(find_high_byte(placed.begin(), end), end) << length;
      }
    }
  }
}

// Whether `text` is whole characters of valid UTF-8, told a byte at a time.
bool reference_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) continue;
    int more = 0;
    unsigned lowest = 0x80;
    unsigned highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      lowest = lead == 0xE0 ? 0xA0 : lowest;
      highest = lead == 0xED ? 0x9F : highest;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      lowest = lead == 0xF0 ? 0x90 : lowest;
      highest = lead == 0xF4 ? 0x8F : highest;
    } else {
      return false;
    }
    for (; more > 0; --more, ++i) {
      if (i == text.size()) return false;
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < lowest || byte > highest) return false;
      lowest = 0x80;
      highest = 0xBF;
    }
  }
  return true;
}

TEST(TextScanTest, TheUtf8CheckOfManyBytesKeepsItsWord) {
  // Characters of one to four bytes, with a byte that breaks them at each
  // place: what the check calls valid is whole valid characters, and what
  // it calls invalid holds a fault before where it stopped.
  const std::string characters = "a\xC3\xA9\xE2\x82\xAC\xF0\x90\x8D\x88z";
  const unsigned char faults[] = {0x80, 0xC0, 0xC3, 0xE0, 0xED,
                                  0xF0, 0xF5, 0xFF, '\n'};
  for (const std::size_t length : kLengths) {
    std::string text;
    while (text.size() < length) text += characters;
    for (std::size_t at = 0; at <= length; at += length > 300 ? 37 : 1) {
      for (const unsigned char fault : faults) {
        std::string changed = text;
        if (at < changed.size()) changed[at] = static_cast<char>(fault);
        SCOPED_TRACE(testing::Message()
                     << "length " << changed.size() << ", byte " << int{fault}
                     << " at " << at);
        const Placed placed(3, changed);
        const Utf8Blocks blocks =
            check_utf8_blocks(placed.begin(), placed.end());
        const auto stop =
            static_cast<std::size_t>(blocks.stop - placed.begin());
        ASSERT_LE(stop, changed.size());
        const std::string_view checked(changed.data(), stop);
        EXPECT_EQ(reference_utf8(checked), blocks.valid);
        // The plain C++ check goes up to the last few bytes.
        if (kPortable && blocks.valid) {
          EXPECT_LE(changed.size() - stop, 3u);
        }
      }
    }
  }
}

// The records that TextReader::next_record() makes of the lines of `text`
// that end in LF or CR LF and hold no other CR, up to the first line that
// does not; with where that line begins.
struct PlainLines {
  std::vector<std::string> records;
  std::size_t rest;
};

PlainLines plain_lines(std::string_view text) {
  PlainLines lines{{}, 0};
  for (;;) {
    const std::size_t lf = text.find('\n', lines.rest);
    if (lf == std::string_view::npos) return lines;
    std::string_view line = text.substr(lines.rest, lf - lines.rest);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return lines;
    lines.records.push_back(std::string(line) + '\n');
    lines.rest = lf + 1;
  }
}

// Takes the short lines of `text`, placed `offset` bytes past a boundary,
// at most `most` of them, and checks them against plain_lines(): they are
// its first records, and the scan stopped at the start of a line. An LF
// just past the end, which ends no line, is not taken for one.
void check_short_lines(const std::string& text, std::size_t offset,
                       std::size_t most) {
  SCOPED_TRACE(testing::Message() << "start " << offset << ", most " << most
                                  << ", text \"" << text << "\"");
  const PlainLines expected = plain_lines(text);
  const Placed placed(offset, text, '\n');
  char* next = placed.begin();
  std::vector<std::string_view> records(most + 1, "untouched");
  const std::size_t count =
      take_short_lines(next, placed.end(), records.data(), most);
  ASSERT_LE(count, std::min(most, expected.records.size()));
  std::size_t rest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(records[i], expected.records[i]) << "record " << i;
    EXPECT_EQ(records[i].data(), placed.begin() + rest) << "record " << i;
    rest += text.find('\n', rest) + 1 - rest;
  }
  EXPECT_EQ(records[count], "untouched");
  EXPECT_EQ(next, placed.begin() + rest);
  if (kPortable) {
    // Each line whose line end begins at least eight bytes before the end
    // of the text is taken.
    std::size_t sure = 0;
    for (std::size_t begin = 0; sure < std::min(most, expected.records.size());
         ++sure) {
      const std::size_t line_end = begin + expected.records[sure].size() - 1;
      if (line_end + 8 > text.size()) break;
      begin = text.find('\n', line_end) + 1;
    }
    EXPECT_GE(count, sure);
  }
}

TEST(TextScanTest, TakesShortLinesUpToALineOfAnotherKind) {
  // Lines of each length around a word and a pair of words, and lines
  // with other bytes below 0x0E and near it, which end no line.
  const std::string lines[] = {"",
                               "a",
                               "ab",
                               "abc",
                               "abcd",
                               "abcde",
                               "abcdefg",
                               "abcdefgh",
                               "abcdefghijk",
                               std::string(31, 'm'),
                               std::string(70, 'l'),
                               "\t",
                               "a\x01z",
                               "\x0B\x0C",
                               "\x0E\x0F",
                               "\x1A",
                               "\x7F",
                               "\x80\x8D\xFF",
                               std::string("x\0y", 3)};
  const std::string ends[] = {"\n", "\r\n"};
  // Every line between plain ones, with each line end, at each start.
  for (const std::string& odd : lines) {
    for (const std::string& end : ends) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        std::string text = "first\r\n";
        for (std::size_t before = 0; before < 9; ++before) {
          text += std::string(before, 'p') + odd + end;
        }
        text += "one more line\r\nand another\n";
        check_short_lines(text, offset, 100);
        check_short_lines(text, offset, 3);
        check_short_lines(text, offset, 0);
      }
    }
  }
}

TEST(TextScanTest, LeavesALineWithAnotherCrAndTheLastLineToTheCaller) {
  const std::string cases[] = {
      "one\r\ntwo\rthree\r\nfour\r\nfive\r\nsix\r\n",
      "one\r\ntwo\r\r\nthree\r\nfour\r\nfive\r\nsix\r\n",
      "one\ntwo\r",
      "one\r\ntwo\r\nthree without a line end at the end",
      "one\r\ntwo\r\nthree\r",
      // A CR last, at the end of a word and of a pair of words.
      "one\r\nabc\r",
      "one\r\nabcdefg\r",
      "one\r\nabcdefghijklmno\r",
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
      "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n",
      "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\n",
  };
  for (const std::string& text : cases) {
    for (std::size_t offset = 0; offset < 8; ++offset) {
      check_short_lines(text, offset, 100);
      // A CR at each place of the text.
      for (std::size_t at = 0; at < text.size(); ++at) {
        std::string with_cr = text;
        with_cr[at] = '\r';
        check_short_lines(with_cr, offset, 100);
      }
    }
  }
}

}  // namespace
}  // namespace veko
