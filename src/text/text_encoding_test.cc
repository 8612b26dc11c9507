/*
 * Tests the choice of encoding, the byte-order mark and line-end flags, and the conversions in
 * both directions. Two tables of cases drive the first two; the conversions put all 256 byte
 * values through utf8_form() and read them back, so two bytes sharing a character would show up as
 * one that does not return.
 */
#include "text/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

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

// Several invalid cases lie just past a limit: 0xED may be followed by at most 0x9F and 0xF4 by at
// most 0x8F, which the highest valid case uses. Others put a valid sequence before the bad byte,
// which must still decide.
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
      {"byte-order mark, then invalid", "\xEF\xBB\xBF\xE3 x",
       TextEncoding::CodePage437},
      {"invalid after a long ASCII run",
       std::string(100, 'a') + "\xC3\xA9" + std::string(70, 'b') + "\x94",
       TextEncoding::CodePage437},
      {"valid after a long ASCII run",
       std::string(100, 'a') + "\xC3\xA9" + std::string(70, 'b'),
       TextEncoding::Utf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_form_of(c.text).encoding, c.encoding) << c.name;
    // Given in pieces, cut anywhere, the text is judged alike.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      // A cut at either end makes an empty piece, which must change nothing. A cut after 0xF4
      // tests that its narrowed range lasts into the next call.
      Utf8Check check;
      check.add(std::string_view(c.text).substr(0, cut));
      check.add(std::string_view(c.text).substr(cut));
      EXPECT_EQ(check.encoding(), c.encoding) << c.name << " cut at " << cut;
    }
  }
}

// Every text holds a multi-byte sequence, as pure ASCII would leave both flags false whatever its
// line ends. In the last one a lone 0x82 after the mark makes the whole text code page 437.
TEST(TextEncodingTest, AUtf8FileKeepsItsByteOrderMarkAndItsLfLineEnds) {
  const struct {
    std::string text;
    bool byte_order_mark;
    bool lf_line_ends;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "a\nb\n",
       true, true},
      {"\xC3\xA9\na\n", false, true},
      {"\xC3\xA9\r\na\n", false, false},
      {"\xC3\xA9\r\r\n", false, false},
      // A CR inside a line ends no line.
      {"\xC3\xA9\rx\n", false, true},
      // Without any line end there are none to keep.
      {"\xC3\xA9", false, false},
      {"x\xEF\xBB\xBF\n", false, true},
      // A code page 437 file is as it always was.
      {"\xEF\xBB\xBF\x82\n", false, false},
  };
  for (const auto& c : cases) {
    const TextForm form = text_form_of(c.text);
    EXPECT_EQ(form.byte_order_mark, c.byte_order_mark) << c.text;
    EXPECT_EQ(form.lf_line_ends, c.lf_line_ends) << c.text;
  }
}

TEST(TextEncodingTest, TheUtf8FormChangesOnlyTheBytesFrom0x80) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const std::string form = utf8_form(all);
  EXPECT_EQ(form.substr(0, 128), all.substr(0, 128));
  // The 128 ASCII bytes keep their length, so byte 0x80 starts at offset 128; these three
  // characters take two bytes each.
  EXPECT_EQ(form.substr(128, 6), "Çüé");
  EXPECT_EQ(utf8_form("\xE3\xFE\xFD\xFF"), "π■²\u00A0");
  // Two bytes are enough, as code page 437 output is as long as its input.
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
  // Ending exactly at the size shows that no byte was skipped or left over.
  EXPECT_EQ(i, form.size());
  EXPECT_EQ(text_form_of(form).encoding, TextEncoding::Utf8);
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
  // The lone 0x80 was read as U+FFFD, so it is written back as EF BF BD and not as the byte it
  // was.
  EXPECT_EQ(utf8, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBDz");
  // Ten bytes, of lengths 1, 2, 3 and 4, are four characters.
  EXPECT_EQ(count_characters("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", 10), 4u);
  // Six characters, but the count stops at `most` + 1.
  EXPECT_EQ(count_characters("abcdef", 2), 3u);
  // A sequence cut by the end of the text is one character.
  std::size_t j = 0;
  EXPECT_EQ(next_character("\xE6\x97", j), 0xFFFDu);
  // Only the lead byte is passed; a further call would give U+FFFD again, for 0x97.
  EXPECT_EQ(j, 1u);
}

}  // namespace
}  // namespace veko
