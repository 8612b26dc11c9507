// The scans of text_scan.h in plain C++, four bytes at a time in a 32-bit
// word, which every processor has (the DOS programs' 386 among them). A
// word tells at once whether any of its bytes is from 0x80 on, by their
// top bits, or below 0x0E, the bytes from CR down, LF among them; only then
// are its bytes told apart.
//
// The scans reach the text through `Bytes`, which reads a word or a byte
// at a pointer, writes a byte and gives the address that a pointer stands
// for: PlainBytes for text that pointers reach as they are, and on DOS a
// window of the memory beyond the data segment's first 64 KiB.
#ifndef VEKO_TEXT_TEXT_SCAN_WORDS_H_
#define VEKO_TEXT_TEXT_SCAN_WORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/text_encoding.h"
#include "text/text_scan.h"

namespace veko::words {

using Word = std::uint32_t;
inline constexpr std::ptrdiff_t kWordBytes = sizeof(Word);

// Text that pointers reach as they are.
struct PlainBytes {
  static Word word(const char* p) {
    Word word;
    __builtin_memcpy(&word, p, sizeof word);
    return word;
  }
  static char byte(const char* p) { return *p; }
  static void set_byte(char* p, char c) { *p = c; }
  static char* address(char* p) { return p; }
};

// A byte value in every byte of a word.
constexpr Word every_byte(std::uint8_t byte) {
  return Word{byte} * 0x01010101u;
}
inline constexpr Word kTopBits = every_byte(0x80);

// The top bit of each byte of `word` that is from 0x80 on.
constexpr Word high_bytes(Word word) { return word & kTopBits; }

// Not zero if a byte of `word` is below 0x0E. The top bit of the first such
// byte in the least significant place is set, and of no byte before it; a
// byte after it may be marked that is not below 0x0E, by the borrow.
constexpr Word some_low_bytes(Word word) {
  return (word - every_byte(0x0E)) & ~word & kTopBits;
}

// The top bit of each byte of `word` that is below 0x0E, and no other:
// each byte's lower seven bits added to 0x72 reach 0x80 unless they are
// below 0x0E, and carry into no other byte. Needed only where the most
// significant byte comes first.
constexpr Word low_bytes(Word word) {
  return ~(((word & ~kTopBits) + every_byte(0x72)) | word) & kTopBits;
}

// The byte of the word loaded from `p` whose top bit is the first set in
// `marks`, in the order of memory.
template <typename Char>
Char* first_marked(Char* p, Word marks) {
  if constexpr (std::endian::native == std::endian::little)
    return p + std::countr_zero(marks) / 8;
  else
    return p + std::countl_zero(marks) / 8;
}

// The byte of the word at `p` that is the first below 0x0E, where there
// is one.
inline char* first_low_byte(char* p, Word word) {
  if constexpr (std::endian::native == std::endian::little)
    return first_marked(p, some_low_bytes(word));
  else
    return first_marked(p, low_bytes(word));
}

// Two words are looked at a turn, so that the loop costs half as much a
// byte.
inline constexpr std::ptrdiff_t kPairBytes = 2 * kWordBytes;

// Returns the first byte below 0x0E of the two words at `p`, or null if
// none is.
template <typename Bytes>
[[gnu::always_inline]] inline char* low_byte_of_pair(const Bytes& bytes,
                                                     char* p) {
  const Word first = bytes.word(p);
  const Word second = bytes.word(p + kWordBytes);
  if ((some_low_bytes(first) | some_low_bytes(second)) == 0) return nullptr;
  if (some_low_bytes(first) != 0) return first_low_byte(p, first);
  return first_low_byte(p + kWordBytes, second);
}

// Returns the first byte below 0x0E in [p, end), or `end`.
template <typename Bytes>
char* find_low_byte(const Bytes& bytes, char* p, char* end) {
  if (end - p >= kPairBytes) {
    for (char* const stop = end - kPairBytes; p <= stop; p += kPairBytes) {
      if (char* const hit = low_byte_of_pair(bytes, p)) return hit;
    }
  }
  while (p < end && static_cast<unsigned char>(bytes.byte(p)) >= 0x0E) ++p;
  return p;
}

// find_high_byte() of text_scan.h.
template <typename Bytes>
const char* find_high_byte(const Bytes& bytes, const char* p, const char* end) {
  // ASCII is passed over sixteen bytes at a time, in four words.
  for (auto blocks = (end - p) / (4 * kWordBytes); blocks > 0;
       --blocks, p += 4 * kWordBytes) {
    if (high_bytes(bytes.word(p) | bytes.word(p + kWordBytes) |
                   bytes.word(p + 2 * kWordBytes) |
                   bytes.word(p + 3 * kWordBytes)) != 0)
      break;
  }
  for (; end - p >= kWordBytes; p += kWordBytes) {
    if (const Word high = high_bytes(bytes.word(p)); high != 0)
      return first_marked(p, high);
  }
  while (p < end && static_cast<unsigned char>(bytes.byte(p)) < 0x80) ++p;
  return p;
}

// take_short_lines() of text_scan.h. Each line is passed over two words at
// a time up to its first byte below 0x0E, which most often ends it; the
// last few bytes of the text are left to the caller.
template <typename Bytes>
std::size_t take_short_lines(const Bytes& bytes, char*& next, char* end,
                             std::string_view* records, std::size_t most) {
  if (end - next < kPairBytes) return 0;
  // Kept in locals, which the stores into the text cannot change.
  char* line = next;
  char* p = line;
  char* const stop = end - kPairBytes;
  std::string_view* record = records;
  std::string_view* const last = records + most;
  while (record != last) {
    char* hit = nullptr;
    while (p <= stop && (hit = low_byte_of_pair(bytes, p)) == nullptr)
      p += kPairBytes;
    if (hit == nullptr) break;
    const char c = bytes.byte(hit);
    if (c == '\n') {
      *record++ = {bytes.address(line),
                   static_cast<std::size_t>(hit + 1 - line)};
      line = p = hit + 1;
    } else if (c != '\r') {
      // Another control byte, which is part of the line.
      p = hit + 1;
    } else if (end - hit >= 2 && bytes.byte(hit + 1) == '\n') {
      // The LF goes in the CR's place.
      bytes.set_byte(hit, '\n');
      *record++ = {bytes.address(line),
                   static_cast<std::size_t>(hit + 1 - line)};
      line = p = hit + 2;
    } else {
      break;
    }
  }
  next = line;
  return static_cast<std::size_t>(record - records);
}

// find_line_end() of text_scan.h.
template <typename Bytes>
char* find_line_end(const Bytes& bytes, char* p, char* end) {
  for (;; ++p) {
    p = find_low_byte(bytes, p, end);
    if (p == end) return p;
    const char c = bytes.byte(p);
    if (c == '\r' || c == '\n') return p;
  }
}

// check_utf8_blocks() of text_scan.h, a character at a time but for ASCII,
// which goes four bytes at a time: as far as the last four bytes, which may
// cut a character and are left to the caller.
template <typename Bytes>
Utf8Blocks check_utf8_characters(const Bytes& bytes, const char* p,
                                 const char* end) {
  if (end - p < kWordBytes) return {p, true};
  const char* const stop = end - kWordBytes;
  while (p <= stop) {
    if (high_bytes(bytes.word(p)) == 0) {
      p += kWordBytes;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes.byte(p));
    if (lead < 0x80) {
      ++p;
      continue;
    }
    const Utf8Lead found = utf8_lead(lead);
    if (!found.valid) return {p + 1, false};
    const int continuations = found.continuations;
    unsigned lowest = found.lowest;
    unsigned highest = found.highest;
    for (int k = 1; k <= continuations; ++k) {
      const auto next = static_cast<unsigned char>(bytes.byte(p + k));
      if (next < lowest || next > highest) return {p + 1, false};
      lowest = 0x80;
      highest = 0xBF;
    }
    p += 1 + continuations;
  }
  return {p, true};
}

}  // namespace veko::words

#endif  // VEKO_TEXT_TEXT_SCAN_WORDS_H_
