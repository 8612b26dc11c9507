#include "console/terminal_text.h"

#include <gtest/gtest.h>

namespace veko {
namespace {

std::string utf8(std::string_view text,
                 TextEncoding encoding = TextEncoding::CodePage437) {
  std::string out;
  append_terminal_utf8(text, encoding, out);
  return out;
}

TEST(TerminalTextTest, EveryByteIsShownAsItsCodePage437Character) {
  const struct {
    unsigned char byte;
    const char* shown;
  } cases[] = {
      {0x00, " "},  {0x01, "☺"},  {0x02, "☻"}, {0x07, "•"},      {0x08, "◘"},
      {0x09, "\t"}, {0x0A, "\n"}, {0x0B, "♂"}, {0x0D, "♪"},      {0x1A, "→"},
      {0x1B, "←"},  {0x1F, "▼"},  {0x20, " "}, {'A', "A"},       {'~', "~"},
      {0x7F, "⌂"},  {0x80, "Ç"},  {0x9B, "¢"}, {0xAB, "½"},      {0xB3, "│"},
      {0xE3, "π"},  {0xFD, "²"},  {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8(std::string(1, static_cast<char>(c.byte))), c.shown)
        << static_cast<int>(c.byte);
  }
}

// What a terminal would obey: C0 controls, DEL and the C1 controls, which
// in UTF-8 are U+0080 to U+009F.
bool has_terminal_control(std::string_view utf8_text) {
  for (std::size_t i = 0; i < utf8_text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8_text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
      return true;
    if (byte == 0xC2 && i + 1 < utf8_text.size() &&
        static_cast<unsigned char>(utf8_text[i + 1]) < 0xA0)
      return true;
  }
  return false;
}

TEST(TerminalTextTest, NoByteBecomesAControlOfTheTerminal) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string shown = utf8(all);
  EXPECT_FALSE(has_terminal_control(shown));
  // One character each: 128 of one byte, the rest of two or three.
  std::size_t characters = 0;
  for (const char c : shown)
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  EXPECT_EQ(characters, 256u);
  // A title, a cleared screen and a bell stay text.
  EXPECT_EQ(utf8("\x1b]2;owned\x07\x1b[2J"), "←]2;owned•←[2J");
}

TEST(TerminalTextTest, UTF8TextIsShownAsItsCharactersButNoControl) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n",
       "Café 日本 😀\n"},
      // C0 controls and DEL as their glyphs, C1 controls as '?'.
      {std::string("\x1b[2J\x07\0\x7f\t", 8), "←[2J• ⌂\t"},
      {"\xC2\x9B"
       "2J\xC2\x85\xC2\xA0",
       "?2J?\u00A0"},
      // A byte that starts no character shows as U+FFFD.
      {"\x80", "\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string shown = utf8(c.text, TextEncoding::Utf8);
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(has_terminal_control(shown)) << shown;
  }
  // The UTF-8 form of every byte shows as the byte does.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string form(all.size() * kMostUtf8PerByte, '\0');
  form.resize(static_cast<std::size_t>(
      put_in_encoding(all, TextEncoding::Utf8, form.data()) - form.data()));
  EXPECT_EQ(utf8(form, TextEncoding::Utf8), utf8(all));
}

TEST(TerminalTextTest, ACodePage437TerminalGetsNoControlBytes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain\ttext\n", "plain\ttext\n"},
      {std::string("a\0b", 3), "a b"},
      {"\x1b]2;owned\x07", "?]2;owned?"},
      {"\x01\x0d\x1a\x1f\x7f", "?????"},
      // Every byte from 0x80 on is a glyph there.
      {"\x80\x9b\xab\xfe\xff", "\x80\x9b\xab\xfe\xff"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replace_terminal_controls(text);
    EXPECT_EQ(text, c.shown);
  }
}

}  // namespace
}  // namespace veko
