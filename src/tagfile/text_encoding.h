// The character encoding of the tagline file. A file is code page 437, one
// byte a character, unless its text is valid UTF-8 and holds at least one
// multi-byte sequence: then it is a UTF-8 file, and every rule that counts
// bytes in a code page 437 file counts characters in it.
#ifndef VEKO_TAGFILE_TEXT_ENCODING_H_
#define VEKO_TAGFILE_TEXT_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veko {

enum class TextEncoding {
  CodePage437,
  Utf8,
};

// How the text of a tagline file is to be read and written back, decided
// once when it is read.
struct TextForm {
  TextEncoding encoding = TextEncoding::CodePage437;
  // A UTF-8 file that starts with a byte-order mark gets it back first.
  bool byte_order_mark = false;
  // A UTF-8 file whose line ends are all LF alone is written with LF;
  // every other file with CR LF.
  bool lf_line_ends = false;
};

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The glyphs code page 437 has for the control bytes, those below 0x20:
// NUL is a blank, and TAB and LF are kept as they are.
inline constexpr char16_t kCodePage437ControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x0009, 0x000A, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
// The glyph of 0x7F, which is a control byte too.
inline constexpr char16_t kCodePage437DeleteGlyph = 0x2302;

// The characters of code page 437 from 0x80 on.
inline constexpr char16_t kCodePage437UpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// Checks a text, given piece by piece, for being a UTF-8 text: valid UTF-8
// throughout (no overlong form, no surrogate, nothing above U+10FFFF, no
// sequence cut at its end) and holding at least one multi-byte sequence.
class Utf8Check {
 public:
  void add(std::string_view piece);
  // The encoding of the text added so far, taken as the whole text.
  TextEncoding encoding() const;

 private:
  bool valid_ = true;
  bool multi_byte_ = false;
  int continuations_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must lie in.
  std::uint8_t lowest_ = 0x80;
  std::uint8_t highest_ = 0xBF;
};

// Decides the form of `text`, the whole text of a tagline file as it was
// read: before its CRs are dropped and without what follows its 0x1A.
TextForm text_form_of(std::string_view text);

// The Unicode character of the code page 437 `byte`: itself below 0x80,
// the character code page 437 has for it from 0x80 on.
char16_t code_page_437_character(unsigned char byte);

// The code page 437 byte that shows the character `ch`: a character below
// 0x80 is its own byte, the glyph of a control byte (U+263A) that byte, and
// a character code page 437 has not '?'.
char code_page_437_byte(char32_t ch);

// Puts the UTF-8 of the character `ch` at `out`, which has room for four
// bytes. Returns the end of what it put there.
char* put_utf8(char32_t ch, char* out);

// The most bytes a byte of code page 437 text takes in UTF-8, and the most
// any character takes.
inline constexpr std::size_t kMostUtf8PerByte = 3;
inline constexpr std::size_t kMostUtf8PerCharacter = 4;

// Puts code page 437 `text` in `encoding` at `out`, which has room for
// kMostUtf8PerByte bytes a byte of it: the text itself, or its UTF-8 form,
// each byte from 0x80 on as the UTF-8 of its character and every other
// byte unchanged. Returns the end of what it put there.
char* put_in_encoding(std::string_view text, TextEncoding encoding, char* out);

// Returns the character of UTF-8 `text` that starts at `i` and moves `i`
// past it. A byte that starts no valid sequence is U+FFFD on its own.
char32_t next_character(std::string_view text, std::size_t& i);

// The characters of UTF-8 `text`, but at most `most` + 1.
std::size_t count_characters(std::string_view text, std::size_t most);

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_ENCODING_H_
