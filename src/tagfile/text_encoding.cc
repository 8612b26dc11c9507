#include "tagfile/text_encoding.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veko {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The number of continuation bytes after the lead byte `byte` and the range
// the first of them must lie in; false for a byte that leads no sequence.
bool lead_byte(unsigned char byte, int& continuations, std::uint8_t& lowest,
               std::uint8_t& highest) {
  lowest = 0x80;
  highest = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    continuations = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    continuations = 2;
    if (byte == 0xE0) lowest = 0xA0;   // no overlong form
    if (byte == 0xED) highest = 0x9F;  // no surrogate
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    continuations = 3;
    if (byte == 0xF0) lowest = 0x90;   // no overlong form
    if (byte == 0xF4) highest = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

// Returns the first byte from 0x80 on in [p, end), or `end`. Where the
// processor can, ASCII is passed over sixteen bytes at a time, and a long
// run of it 128 bytes at a time.
const char* skip_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  const auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto any_high = [&](const char* at) {
    return _mm_or_si128(_mm_or_si128(load(at), load(at + 16)),
                        _mm_or_si128(load(at + 32), load(at + 48)));
  };
  while (end - p >= 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(load(p)));
    if (high != 0) return p + std::countr_zero(high);
    p += 16;
    while (end - p >= 128 &&
           _mm_movemask_epi8(_mm_or_si128(any_high(p), any_high(p + 64))) == 0)
      p += 128;
  }
#else
  for (; end - p >= 32; p += 32) {
    std::uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) !=
        0)
      break;
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// Whether `text` holds an LF and no CR stands right before one.
bool lf_alone(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return false;
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
       cr = text.find('\r', cr + 1)) {
    if (cr + 1 < text.size() && text[cr + 1] == '\n') return false;
  }
  return true;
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
      p = skip_ascii(p, end);
      if (p == end) break;
      multi_byte_ = true;
      valid = lead_byte(static_cast<unsigned char>(*p++), continuations, lowest,
                        highest);
      // A character that lies whole in the piece is checked at once.
      if (valid && end - p >= continuations) {
        const auto first = static_cast<unsigned char>(p[0]);
        valid = first >= lowest && first <= highest;
        for (int k = 1; k < continuations; ++k)
          valid = valid && is_continuation(static_cast<unsigned char>(p[k]));
        p += continuations;
        continuations = 0;
        lowest = 0x80;
        highest = 0xBF;
      }
      continue;
    }
    const auto byte = static_cast<unsigned char>(*p++);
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

TextEncoding Utf8Check::encoding() const {
  return valid_ && multi_byte_ && continuations_ == 0
             ? TextEncoding::Utf8
             : TextEncoding::CodePage437;
}

TextForm text_form_of(std::string_view text) {
  Utf8Check check;
  check.add(text);
  TextForm form;
  form.encoding = check.encoding();
  if (form.encoding == TextEncoding::Utf8) {
    form.byte_order_mark = text.starts_with(kByteOrderMark);
    form.lf_line_ends = lf_alone(text);
  }
  return form;
}

char16_t code_page_437_character(unsigned char byte) {
  return byte < 0x80 ? byte : kCodePage437UpperHalf[byte - 0x80];
}

char code_page_437_byte(char32_t ch) {
  if (ch < 0x80) return static_cast<char>(ch);
  // Looked for one by one: a table by character would not fit beside the
  // DOS programs' stack.
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    if (kCodePage437UpperHalf[byte - 0x80] == ch)
      return static_cast<char>(byte);
  }
  for (unsigned byte = 1; byte < 0x20; ++byte) {
    if (kCodePage437ControlGlyphs[byte] == ch) return static_cast<char>(byte);
  }
  return ch == kCodePage437DeleteGlyph ? '\x7F' : '?';
}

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
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  int continuations = 0;
  std::uint8_t lowest = 0;
  std::uint8_t highest = 0;
  if (!lead_byte(lead, continuations, lowest, highest) ||
      i + continuations > text.size())
    return kReplacement;
  char32_t ch = lead & (0x3F >> continuations);
  for (int k = 0; k < continuations; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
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
  for (const char c : text.substr(0, kMostUtf8PerCharacter * (most + 1)))
    count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return count > most ? most + 1 : count;
}

}  // namespace veko
