#include "text/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace veko {
namespace {

// The string is given its largest possible size first, because put_in_encoding() writes without
// knowing where the room ends, and is then cut to the end it returns.
std::string utf8_form(std::string_view text) {
  std::string form(text.size() * kMostUtf8PerByte, '\0');
  form.resize(static_cast<std::size_t>(
      put_in_encoding(text, TextEncoding::Utf8, form.data()) - form.data()));
  return form;
}

TEST(TextEncodingTest, AFileIsUtf8OnlyWhenValidAndHoldingAMultiByteSequence) {
  const struct {
    const char* name;
    std::string text;
    TextEncoding encoding;
  } cases[] = {
      {"empty", "", TextEncoding::CodePage437},
      {"ASCII", "plain\r\ntext\n", TextEncoding::CodePage437},
      {"a byte-order mark alone", "\xEF\xBB\xBF", TextEncoding::Utf8},
      {"two-byte", "Caf\xC3\xA9\n", TextEncoding::Utf8},
      {"three-byte", "\xE6\x97\xA5\xE6\x9C\xAC", TextEncoding::Utf8},
      {"four-byte", "\xF0\x9F\x98\x80", TextEncoding::Utf8},
      {"highest", "\xF4\x8F\xBF\xBF", TextEncoding::Utf8},
      {"code page 437", "Caf\x82 na\x8Bve\r\n", TextEncoding::CodePage437},
      {"lone continuation", "a\x80", TextEncoding::CodePage437},
      {"overlong two-byte", "\xC0\xAF", TextEncoding::CodePage437},
      {"overlong three-byte", "\xE0\x80\xAF", TextEncoding::CodePage437},
      {"overlong four-byte", "\xF0\x80\x80\xAF", TextEncoding::CodePage437},
      {"surrogate", "\xED\xA0\x80", TextEncoding::CodePage437},
      {"above U+10FFFF", "\xF4\x90\x80\x80", TextEncoding::CodePage437},
      {"0xFF", "\xC3\xA9\xFF", TextEncoding::CodePage437},
      {"cut in its last byte", "\xC3\xA9 \xE6\x97", TextEncoding::CodePage437},
      {"invalid after a long ASCII run",
       std::string(100, 'a') + "\xC3\xA9" + std::string(70, 'b') + "\x94",
       TextEncoding::CodePage437},
      {"valid after a long ASCII run",
       std::string(100, 'a') + "\xC3\xA9" + std::string(70, 'b'),
       TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_form_of(c.text, TextEncoding::CodePage437).encoding,
              c.encoding)
        << c.name;
    // Given in pieces, cut anywhere, the text is judged alike.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      Utf8Check check;
      check.add(std::string_view(c.text).substr(0, cut));
      check.add(std::string_view(c.text).substr(cut));
      EXPECT_EQ(check.encoding(), c.encoding) << c.name << " cut at " << cut;
    }
  }
}

// Whether `text` is valid UTF-8, told one character at a time.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (next_character(text, i) == 0xFFFD &&
        text.substr(start, 3) != "\xEF\xBF\xBD")
      return false;
  }
  return true;
}

TEST(TextEncodingTest, LongTextsAreJudgedAsOneCharacterAtATimeWouldJudgeThem) {
  // Where the check takes many bytes at a time, a fault is found wherever
  // it lies against the blocks, and so is a character that a block cuts.
  const std::string faults[] = {"\x80",
                                "\xC0\xAF",
                                "\xC1\xBF",
                                "\xE0\x80\xAF",
                                "\xE0\x9F\xBF",
                                "\xED\xA0\x80",
                                "\xED\xBF\xBF",
                                "\xF0\x80\x80\xAF",
                                "\xF0\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF5\x80\x80\x80",
                                "\xFF",
                                "\xFE",
                                "\xC3",
                                "\xE6\x97",
                                "\xF0\x9F\x98",
                                "\xC3\xA9\xA9",
                                "\xE6\x97\xA5\xA5",
                                "\xF0\x9F\x98\x80\x80",
                                "\xC3\x61",
                                "\xE6\x97\x61",
                                "\xF0\x9F\x98\x61"};
  const std::string fine[] = {
      "\xC2\x80",         "\xDF\xBF",         "\xE0\xA0\x80",
      "\xED\x9F\xBF",     "\xEE\x80\x80",     "\xEF\xBF\xBD",
      "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "a"};
  std::string euros;
  for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";
  for (std::size_t offset = 0; offset < 70; ++offset) {
    for (const std::string& tail :
         {euros, std::string(70, 'z'), std::string()}) {
      const auto judge = [&](const std::string& middle, bool valid) {
        // The blocks begin at the first byte beyond ASCII.
        const std::string text =
            "ab" + euros + std::string(offset, 'c') + middle + tail;
        EXPECT_EQ(text_form_of(text, TextEncoding::CodePage437).encoding,
                  valid ? TextEncoding::Utf8 : TextEncoding::CodePage437)
            << "offset " << offset << ", tail " << tail.size() << ": "
            << middle;
      };
      for (const std::string& fault : faults) judge(fault, false);
      for (const std::string& character : fine) judge(character, true);
    }
  }
  // Texts of bytes that are mostly near UTF-8, in every way they may lie.
  std::uint32_t seed = 1;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const unsigned char bytes[] = {'a',  '\n', 0x80, 0x8F, 0x90, 0x9F,
                                 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED,
                                 0xEF, 0xF0, 0xF4, 0xF5, 0xC0, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    std::string text = std::string(next() % 40, 'a');
    const std::size_t size = 64 + next() % 200;
    while (text.size() < size) {
      if (next() % 8 != 0) {
        // Characters of two, three and four bytes, from any byte on.
        constexpr std::string_view kCharacters =
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ";
        text += kCharacters.substr(next() % kCharacters.size());
      } else {
        text += static_cast<char>(bytes[next() % sizeof bytes]);
      }
    }
    const bool valid = valid_utf8(text);
    Utf8Check check;
    check.add(text);
    EXPECT_EQ(check.encoding() == TextEncoding::Utf8, valid && !check.ascii())
        << "round " << round;
  }
}

TEST(TextEncodingTest, AFileKeepsItsByteOrderMarkItsLfLineEndsAndItsEncoding) {
  constexpr TextEncoding k437 = TextEncoding::CodePage437;
  constexpr TextEncoding kUtf8 = TextEncoding::Utf8;
  const struct {
    std::string text;
    // The encoding where an ASCII file with LF line ends is code page 437
    // (DOS, Windows), and where it is UTF-8 (Linux).
    TextEncoding on_dos;
    TextEncoding on_linux;
    bool byte_order_mark;
    bool lf_line_ends;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "a\nb\n",
       kUtf8, kUtf8, true, true},
      {"\xC3\xA9\na\n", kUtf8, kUtf8, false, true},
      {"\xC3\xA9\r\na\n", kUtf8, kUtf8, false, false},
      {"\xC3\xA9\r\r\n", kUtf8, kUtf8, false, false},
      // A CR inside a line ends no line.
      {"\xC3\xA9\rx\n", kUtf8, kUtf8, false, true},
      // Without any line end there are none to keep.
      {"\xC3\xA9", kUtf8, kUtf8, false, false},
      {"x\xEF\xBB\xBF\n", kUtf8, kUtf8, false, true},
      // The byte-order mark makes a UTF-8 file of bytes that are not UTF-8.
      {"\xEF\xBB\xBF\x82\n", kUtf8, kUtf8, true, true},
      {"\xEF\xBB\xBF"
       "caf\xC3\r\n",
       kUtf8, kUtf8, true, false},
      // A code page 437 file keeps its LF line ends.
      {"Caf\x82\n", k437, k437, false, true},
      {"Caf\x82\r\n", k437, k437, false, false},
      // ASCII with LF line ends is Linux's own text, UTF-8.
      {"plain\ntext\n", k437, kUtf8, false, true},
      {"plain\r\ntext\n", k437, k437, false, false},
      {"plain", k437, k437, false, false},
      {"", k437, k437, false, false},
  };
  for (const auto& c : cases) {
    for (const TextEncoding lf_ascii : {k437, kUtf8}) {
      const TextForm form = text_form_of(c.text, lf_ascii);
      EXPECT_EQ(form.encoding, lf_ascii == k437 ? c.on_dos : c.on_linux)
          << c.text;
      EXPECT_EQ(form.byte_order_mark, c.byte_order_mark) << c.text;
      EXPECT_EQ(form.lf_line_ends, c.lf_line_ends) << c.text;
    }
  }
}

TEST(TextEncodingTest, TellsUtf16AndUtf32ByTheirByteOrderMarks) {
  // A code page 437 branded record, 57 bytes and its line end, whose
  // tagline begins with 0xFE one fill byte in.
  const std::string branded =
      "\xFF\xFE" + std::string(40, 'a') + "\xFF" + "\xFE VEKO v1.05 \xFE";
  ASSERT_EQ(branded.size(), 57u);
  const struct {
    std::string text;
    WideEncoding encoding;
  } cases[] = {
      {std::string("\xFF\xFE"
                   "a\0",
                   4),
       WideEncoding::Utf16},
      {"\xFF\xFE\x1A\x04", WideEncoding::Utf16},
      {std::string("\xFE\xFF\0a", 4), WideEncoding::Utf16},
      {"\xFF\xFE", WideEncoding::Utf16},
      {std::string("\xFF\xFE\0\0a\0\0\0", 8), WideEncoding::Utf32},
      {std::string("\0\0\xFE\xFF\0\0\0a", 8), WideEncoding::Utf32},
      {"\xEF\xBB\xBF"
       "a",
       WideEncoding::None},
      {"\xFE\n", WideEncoding::None},
      {"", WideEncoding::None},
      {branded + "\r\nnext\r\n", WideEncoding::None},
      {branded + "\n", WideEncoding::None},
      {branded, WideEncoding::Utf16},
      {branded + "x\n", WideEncoding::Utf16},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wide_encoding_of(c.text), c.encoding) << c.text;
}

TEST(TextEncodingTest, TheUtf8FormChangesOnlyTheBytesFrom0x80) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string form = utf8_form(all);
  EXPECT_EQ(form.substr(0, 128), all.substr(0, 128));
  EXPECT_EQ(form.substr(128, 6), "Çüé");
  EXPECT_EQ(utf8_form("\xE3\xFE\xFD\xFF"), "π■²\u00A0");
  char same[2];
  EXPECT_EQ(put_in_encoding("\xE3\xFE", TextEncoding::CodePage437, same),
            same + 2);
  EXPECT_EQ(std::string(same, 2), "\xE3\xFE");
  // Every character of the form reads back as the one it was made of.
  std::size_t i = 128;
  for (int byte = 128; byte < 256; ++byte) {
    EXPECT_EQ(next_character(form, i),
              code_page_437_character(static_cast<unsigned char>(byte)));
  }
  EXPECT_EQ(i, form.size());
  EXPECT_EQ(text_form_of(form, TextEncoding::CodePage437).encoding,
            TextEncoding::Utf8);
}

TEST(TextEncodingTest, UTF8TextComesToCodePage437AsTheBytesShowingIt) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string form = utf8_form(all);
  std::string back;
  // next_character() moves `i`, so the loop has no step of its own.
  for (std::size_t i = 0; i < form.size();)
    back.push_back(code_page_437_byte(next_character(form, i)));
  EXPECT_EQ(back, all);
  // A character code page 437 has not is '?'; so are the glyphs shown for
  // its control bytes.
  const std::string text = "☺←⌂ Кот 日本 “q” \xF0\x9F\x98\x80";
  std::string shown;
  for (std::size_t i = 0; i < text.size();)
    shown.push_back(code_page_437_byte(next_character(text, i)));
  // Each character gives one '?' however many bytes it took, four for the last one.
  EXPECT_EQ(shown, "??? ??? ?? ?q? ?");
}

TEST(TextEncodingTest, ReadsAndCountsCharacters) {
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\x80z";
  std::size_t i = 0;
  const char32_t expected[] = {'a', 0xE9, 0x65E5, 0x1F600, 0xFFFD, 'z'};
  for (const char32_t ch : expected) EXPECT_EQ(next_character(text, i), ch);
  EXPECT_EQ(i, text.size());
  std::string utf8;
  for (const char32_t ch : expected) {
    char bytes[4];
    utf8.append(bytes, put_utf8(ch, bytes));
  }
  EXPECT_EQ(utf8, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBDz");
  EXPECT_EQ(count_characters("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", 10), 4u);
  EXPECT_EQ(count_characters("abcdef", 2), 3u);
  // Each byte of a sequence cut by the end of the text, or of none, is a
  // character of its own.
  std::size_t j = 0;
  EXPECT_EQ(next_character("\xE6\x97", j), 0xFFFDu);
  EXPECT_EQ(j, 1u);
  EXPECT_EQ(count_characters("a\x80\xE6\x97z", 10), 5u);
  EXPECT_EQ(count_characters("\xC3\xA9\xC3", 10), 2u);
}

}  // namespace
}  // namespace veko
