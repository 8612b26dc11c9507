#include "text/text_encoding.h"

#include <algorithm>
#include <cstdint>

#include "text/text_bytes.h"
#include "text/text_scan.h"

namespace veko {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether `text` holds an LF and no CR stands right before one.
bool lf_alone(std::string_view text) {
  if (find_in_text(text, '\n') == std::string_view::npos) return false;
  for (std::size_t cr = find_in_text(text, '\r'); cr != std::string_view::npos;
       cr = find_in_text(text, '\r', cr + 1)) {
    if (cr + 1 < text.size() && text_byte(text.data() + cr + 1) == '\n')
      return false;
  }
  return true;
}

unsigned char byte_at(const char* p) {
  return static_cast<unsigned char>(text_byte(p));
}

}  // namespace

void Utf8Check::add(std::string_view piece) {
  // The state is kept in locals, which the bytes read cannot alias.
  bool valid = valid_;
  int continuations = continuations_;
  std::uint8_t lowest = lowest_;
  std::uint8_t highest = highest_;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (valid && p < end) {
    if (continuations == 0) {
      p = find_high_byte(p, end);
      if (p == end) break;
      multi_byte_ = true;
      // What is left goes to the check of many bytes at a time, where the
      // processor has one, but for its last character or so.
      if (end - p >= 64) {
        const Utf8Blocks blocks = check_utf8_blocks(p, end);
        valid = blocks.valid;
        if (blocks.stop != p) {
          p = blocks.stop;
          continue;
        }
      }
      const Utf8Lead lead = utf8_lead(byte_at(p++));
      valid = lead.valid;
      continuations = lead.continuations;
      lowest = lead.lowest;
      highest = lead.highest;
      // A character that lies whole in the piece is checked at once.
      if (valid && end - p >= continuations) {
        const unsigned char first = byte_at(p);
        valid = first >= lowest && first <= highest;
        for (int k = 1; k < continuations; ++k)
          valid = valid && is_continuation(byte_at(p + k));
        p += continuations;
        continuations = 0;
        lowest = 0x80;
        highest = 0xBF;
      }
      continue;
    }
    const unsigned char byte = byte_at(p++);
    valid = byte >= lowest && byte <= highest;
    lowest = 0x80;
    highest = 0xBF;
    --continuations;
  }
  valid_ = valid;
  continuations_ = continuations;
  lowest_ = lowest;
  highest_ = highest;
}

// A count above zero means that the text ends inside a sequence, so the answer is code page 437
// until the missing bytes are added. Empty and pure ASCII texts never set multi_byte_ and are code
// page 437 too.
TextEncoding Utf8Check::encoding() const {
  return valid_ && multi_byte_ && continuations_ == 0
             ? TextEncoding::Utf8
             : TextEncoding::CodePage437;
}

TextForm text_form_of(std::string_view text, TextEncoding lf_ascii_encoding) {
  TextForm form;
  form.lf_line_ends = lf_alone(text);
  // The byte-order mark says UTF-8 whatever follows: a byte that is not
  // UTF-8 is kept as it is, as in any other file.
  if (text_starts_with(text, kByteOrderMark)) {
    form.encoding = TextEncoding::Utf8;
    form.byte_order_mark = true;
    return form;
  }
  Utf8Check check;
  check.add(text);
  form.encoding = check.encoding();
  if (check.ascii() && form.lf_line_ends) form.encoding = lf_ascii_encoding;
  return form;
}

WideEncoding wide_encoding_of(std::string_view text) {
  if (text_starts_with(text, std::string_view("\xFF\xFE\0\0", 4)) ||
      text_starts_with(text, std::string_view("\0\0\xFE\xFF", 4)))
    return WideEncoding::Utf32;
  if (!text_starts_with(text, "\xFF\xFE") &&
      !text_starts_with(text, "\xFE\xFF"))
    return WideEncoding::None;
  // A branded record is 57 bytes and an LF, its CR before it, and ends in
  // the tag's 0xFE.
  constexpr std::size_t kBrandedText = 57;
  std::string_view after = text.substr(std::min(text.size(), kBrandedText));
  if (text_starts_with(after, "\r")) after.remove_prefix(1);
  if (text.size() > kBrandedText &&
      text_byte(text.data() + kBrandedText - 1) == '\xFE' &&
      text_starts_with(after, "\n"))
    return WideEncoding::None;
  return WideEncoding::Utf16;
}

// The cases from 0x80 on give 128 different characters; if two were equal, code_page_437_byte()
// would never return the later byte. A char16_t takes at most three bytes in UTF-8, which
// kMostUtf8PerByte relies on.
char16_t code_page_437_character(unsigned char byte) {
  // A switch, not a table: the DOS programs keep it in their code, their
  // data segment, which the stack shares, having no room for a table (see
  // cmake/dos.ld).
  switch (byte) {
    // clang-format off
    case 0x80: return 0x00C7; case 0x81: return 0x00FC;
    case 0x82: return 0x00E9; case 0x83: return 0x00E2;
    case 0x84: return 0x00E4; case 0x85: return 0x00E0;
    case 0x86: return 0x00E5; case 0x87: return 0x00E7;
    case 0x88: return 0x00EA; case 0x89: return 0x00EB;
    case 0x8A: return 0x00E8; case 0x8B: return 0x00EF;
    case 0x8C: return 0x00EE; case 0x8D: return 0x00EC;
    case 0x8E: return 0x00C4; case 0x8F: return 0x00C5;
    case 0x90: return 0x00C9; case 0x91: return 0x00E6;
    case 0x92: return 0x00C6; case 0x93: return 0x00F4;
    case 0x94: return 0x00F6; case 0x95: return 0x00F2;
    case 0x96: return 0x00FB; case 0x97: return 0x00F9;
    case 0x98: return 0x00FF; case 0x99: return 0x00D6;
    case 0x9A: return 0x00DC; case 0x9B: return 0x00A2;
    case 0x9C: return 0x00A3; case 0x9D: return 0x00A5;
    case 0x9E: return 0x20A7; case 0x9F: return 0x0192;
    case 0xA0: return 0x00E1; case 0xA1: return 0x00ED;
    case 0xA2: return 0x00F3; case 0xA3: return 0x00FA;
    case 0xA4: return 0x00F1; case 0xA5: return 0x00D1;
    case 0xA6: return 0x00AA; case 0xA7: return 0x00BA;
    case 0xA8: return 0x00BF; case 0xA9: return 0x2310;
    case 0xAA: return 0x00AC; case 0xAB: return 0x00BD;
    case 0xAC: return 0x00BC; case 0xAD: return 0x00A1;
    case 0xAE: return 0x00AB; case 0xAF: return 0x00BB;
    case 0xB0: return 0x2591; case 0xB1: return 0x2592;
    case 0xB2: return 0x2593; case 0xB3: return 0x2502;
    case 0xB4: return 0x2524; case 0xB5: return 0x2561;
    case 0xB6: return 0x2562; case 0xB7: return 0x2556;
    case 0xB8: return 0x2555; case 0xB9: return 0x2563;
    case 0xBA: return 0x2551; case 0xBB: return 0x2557;
    case 0xBC: return 0x255D; case 0xBD: return 0x255C;
    case 0xBE: return 0x255B; case 0xBF: return 0x2510;
    case 0xC0: return 0x2514; case 0xC1: return 0x2534;
    case 0xC2: return 0x252C; case 0xC3: return 0x251C;
    case 0xC4: return 0x2500; case 0xC5: return 0x253C;
    case 0xC6: return 0x255E; case 0xC7: return 0x255F;
    case 0xC8: return 0x255A; case 0xC9: return 0x2554;
    case 0xCA: return 0x2569; case 0xCB: return 0x2566;
    case 0xCC: return 0x2560; case 0xCD: return 0x2550;
    case 0xCE: return 0x256C; case 0xCF: return 0x2567;
    case 0xD0: return 0x2568; case 0xD1: return 0x2564;
    case 0xD2: return 0x2565; case 0xD3: return 0x2559;
    case 0xD4: return 0x2558; case 0xD5: return 0x2552;
    case 0xD6: return 0x2553; case 0xD7: return 0x256B;
    case 0xD8: return 0x256A; case 0xD9: return 0x2518;
    case 0xDA: return 0x250C; case 0xDB: return 0x2588;
    case 0xDC: return 0x2584; case 0xDD: return 0x258C;
    case 0xDE: return 0x2590; case 0xDF: return 0x2580;
    case 0xE0: return 0x03B1; case 0xE1: return 0x00DF;
    case 0xE2: return 0x0393; case 0xE3: return 0x03C0;
    case 0xE4: return 0x03A3; case 0xE5: return 0x03C3;
    case 0xE6: return 0x00B5; case 0xE7: return 0x03C4;
    case 0xE8: return 0x03A6; case 0xE9: return 0x0398;
    case 0xEA: return 0x03A9; case 0xEB: return 0x03B4;
    case 0xEC: return 0x221E; case 0xED: return 0x03C6;
    case 0xEE: return 0x03B5; case 0xEF: return 0x2229;
    case 0xF0: return 0x2261; case 0xF1: return 0x00B1;
    case 0xF2: return 0x2265; case 0xF3: return 0x2264;
    case 0xF4: return 0x2320; case 0xF5: return 0x2321;
    case 0xF6: return 0x00F7; case 0xF7: return 0x2248;
    case 0xF8: return 0x00B0; case 0xF9: return 0x2219;
    case 0xFA: return 0x00B7; case 0xFB: return 0x221A;
    case 0xFC: return 0x207F; case 0xFD: return 0x00B2;
    case 0xFE: return 0x25A0; case 0xFF: return 0x00A0;
    // clang-format on
    default:
      return byte;
  }
}

char code_page_437_byte(char32_t ch) {
  if (ch < 0x80) return static_cast<char>(ch);
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    // The table's value is widened, not `ch` narrowed, so a character above U+FFFF matches nothing
    // and becomes '?'.
    if (code_page_437_character(static_cast<unsigned char>(byte)) == ch)
      return static_cast<char>(byte);
  }
  return '?';
}

// The lead byte takes the top bits and each further byte six more: U+65E5 gives E6 97 A5. The
// value is not checked, so `ch` must be a Unicode character, not a surrogate.
char* put_utf8(char32_t ch, char* out) {
  if (ch < 0x80) {
    *out++ = static_cast<char>(ch);
  } else if (ch < 0x800) {
    *out++ = static_cast<char>(0xC0 | (ch >> 6));
    *out++ = static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (ch >> 12));
    *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (ch >> 18));
    *out++ = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

// Each character goes where put_utf8() ended the one before: 0xE3 gives the two bytes CF 80, 0xFE
// the three bytes E2 96 A0.
char* put_in_encoding(std::string_view text, TextEncoding encoding, char* out) {
  for (const char c : text) {
    if (encoding == TextEncoding::CodePage437)
      *out++ = c;
    else
      out =
          put_utf8(code_page_437_character(static_cast<unsigned char>(c)), out);
  }
  return out;
}

char32_t next_character(std::string_view text, std::size_t& i) {
  const unsigned char lead = byte_at(text.data() + i++);
  if (lead < 0x80) return lead;
  const Utf8Lead found = utf8_lead(lead);
  const int continuations = found.continuations;
  std::uint8_t lowest = found.lowest;
  std::uint8_t highest = found.highest;
  if (!found.valid || i + continuations > text.size()) return kReplacement;
  char32_t ch = lead & (0x3F >> continuations);
  for (int k = 0; k < continuations; ++k) {
    const unsigned char byte = byte_at(text.data() + i + k);
    if (byte < lowest || byte > highest) return kReplacement;
    lowest = 0x80;
    highest = 0xBF;
    ch = ch << 6 | (byte & 0x3F);
  }
  i += continuations;
  return ch;
}

std::size_t count_characters(std::string_view text, std::size_t most) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size() && count <= most; ++count)
    next_character(text, i);
  return count;
}

}  // namespace veko
