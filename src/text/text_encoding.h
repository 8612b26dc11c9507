// The character encoding of the tagline file. A file is code page 437, one
// byte a character, unless it starts with the UTF-8 byte-order mark, or its
// text is valid UTF-8 and holds at least one multi-byte sequence, or, where
// the platform's own text files are UTF-8, its text is ASCII with LF line
// ends: then it is a UTF-8 file, and every rule that counts bytes in a code
// page 437 file counts characters in it.
#ifndef VEKO_TEXT_TEXT_ENCODING_H_
#define VEKO_TEXT_TEXT_ENCODING_H_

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
  // A file whose line ends are all LF alone is written with LF; every
  // other file with CR LF.
  bool lf_line_ends = false;
};

// The Unicode encodings of two and four bytes a unit, which the program
// does not read, told by their byte-order marks.
enum class WideEncoding {
  None,
  Utf16,
  Utf32,
};

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What a UTF-8 lead byte says of the character it begins: the number of
// continuation bytes after it, none for a byte that leads no sequence,
// and the range the first of them must lie in, which keeps out overlong
// forms, surrogates and what lies above U+10FFFF.
struct Utf8Lead {
  int continuations = 0;
  std::uint8_t lowest = 0x80;
  std::uint8_t highest = 0xBF;
  bool valid = false;
};

constexpr Utf8Lead utf8_lead(unsigned char byte) {
  Utf8Lead lead;
  lead.valid = true;
  if (byte >= 0xC2 && byte <= 0xDF) {
    lead.continuations = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    lead.continuations = 2;
    if (byte == 0xE0) lead.lowest = 0xA0;
    if (byte == 0xED) lead.highest = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    lead.continuations = 3;
    if (byte == 0xF0) lead.lowest = 0x90;
    if (byte == 0xF4) lead.highest = 0x8F;
  } else {
    lead.valid = false;
  }
  return lead;
}

// Checks a text, given piece by piece, for being a UTF-8 text: valid UTF-8
// throughout (no overlong form, no surrogate, nothing above U+10FFFF, no
// sequence cut at its end) and holding at least one multi-byte sequence.
class Utf8Check {
 public:
  void add(std::string_view piece);
  // The encoding of the text added so far, taken as the whole text.
  TextEncoding encoding() const;
  // Whether the text added so far is ASCII alone.
  bool ascii() const { return !multi_byte_; }

 private:
  bool valid_ = true;
  bool multi_byte_ = false;
  int continuations_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must lie in.
  std::uint8_t lowest_ = 0x80;
  std::uint8_t highest_ = 0xBF;
};

// Decides the form of `text`, the whole text of a tagline file as it was
// read: before its CRs are dropped and without what follows its 0x1A. An
// ASCII text with LF line ends is in `lf_ascii_encoding`: UTF-8 where the
// platform's text files are, code page 437 where they are DOS text files.
TextForm text_form_of(std::string_view text, TextEncoding lf_ascii_encoding);

// The wide encoding that `text`, the start of a tagline file, announces
// with its byte-order mark, if any. A code page 437 file whose first line
// is a branded record may start with the bytes of the UTF-16 mark, the
// fill byte and a tagline's own 0xFE, and is no UTF-16 text.
WideEncoding wide_encoding_of(std::string_view text);

// The Unicode character of the code page 437 `byte`: itself below 0x80,
// the character code page 437 has for it from 0x80 on.
char16_t code_page_437_character(unsigned char byte);

// The code page 437 byte of the character `ch`: a character below 0x80 is
// its own byte, and one that code page 437 has not '?'.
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

// The characters of UTF-8 `text`, as next_character() takes them, so that
// a byte that is not UTF-8 is one; but at most `most` + 1.
std::size_t count_characters(std::string_view text, std::size_t most);

}  // namespace veko

#endif  // VEKO_TEXT_TEXT_ENCODING_H_
