// The scans of the text in plain C++, for a processor without a source of
// its own: four bytes at a time in a 32-bit word, which every processor
// has (the DOS programs' 386 among them). A word tells at once whether any
// of its bytes is from 0x80 on, by their top bits, or below 0x0E, the
// bytes from CR down, LF among them; only then are its bytes told apart.

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/text_scan.h"

namespace veko {
namespace {

using Word = std::uint32_t;
constexpr std::ptrdiff_t kWordBytes = sizeof(Word);
// A byte value in every byte of a word.
constexpr Word every_byte(std::uint8_t byte) {
  return Word{byte} * 0x01010101u;
}
constexpr Word kTopBits = every_byte(0x80);

Word load(const char* p) {
  Word word;
  __builtin_memcpy(&word, p, sizeof word);
  return word;
}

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
[[maybe_unused]] constexpr Word low_bytes(Word word) {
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
char* first_low_byte(char* p, Word word) {
  if constexpr (std::endian::native == std::endian::little)
    return first_marked(p, some_low_bytes(word));
  else
    return first_marked(p, low_bytes(word));
}

// Two words are looked at a turn, so that the loop costs half as much a
// byte.
constexpr std::ptrdiff_t kPairBytes = 2 * kWordBytes;

// Returns the first byte below 0x0E of the two words at `p`, or null if
// none is.
[[gnu::always_inline]] inline char* low_byte_of_pair(char* p) {
  const Word first = load(p);
  const Word second = load(p + kWordBytes);
  if ((some_low_bytes(first) | some_low_bytes(second)) == 0) return nullptr;
  if (some_low_bytes(first) != 0) return first_low_byte(p, first);
  return first_low_byte(p + kWordBytes, second);
}

// Returns the first byte below 0x0E in [p, end), or `end`.
char* find_low_byte(char* p, char* end) {
  if (end - p >= kPairBytes) {
    for (char* const stop = end - kPairBytes; p <= stop; p += kPairBytes) {
      if (char* const hit = low_byte_of_pair(p)) return hit;
    }
  }
  while (p < end && static_cast<unsigned char>(*p) >= 0x0E) ++p;
  return p;
}

}  // namespace

const char* find_high_byte(const char* p, const char* end) {
  // ASCII is passed over sixteen bytes at a time, in four words.
  for (auto blocks = (end - p) / (4 * kWordBytes); blocks > 0;
       --blocks, p += 4 * kWordBytes) {
    if (high_bytes(load(p) | load(p + kWordBytes) | load(p + 2 * kWordBytes) |
                   load(p + 3 * kWordBytes)) != 0)
      break;
  }
  for (; end - p >= kWordBytes; p += kWordBytes) {
    if (const Word high = high_bytes(load(p)); high != 0)
      return first_marked(p, high);
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

// Each line is passed over two words at a time up to its first byte below
// 0x0E, which most often ends it; the last few bytes of the text are left
// to the caller.
std::size_t take_short_lines(char*& next, char* end, std::string_view* records,
                             std::size_t most) {
  if (end - next < kPairBytes) return 0;
  // Kept in locals, which the stores into the text cannot change.
  char* line = next;
  char* p = line;
  char* const stop = end - kPairBytes;
  std::string_view* record = records;
  std::string_view* const last = records + most;
  while (record != last) {
    char* hit = nullptr;
    while (p <= stop && (hit = low_byte_of_pair(p)) == nullptr) p += kPairBytes;
    if (hit == nullptr) break;
    if (*hit == '\n') {
      *record++ = {line, static_cast<std::size_t>(hit + 1 - line)};
      line = p = hit + 1;
    } else if (*hit != '\r') {
      // Another control byte, which is part of the line.
      p = hit + 1;
    } else if (end - hit >= 2 && hit[1] == '\n') {
      // The LF goes in the CR's place.
      *hit = '\n';
      *record++ = {line, static_cast<std::size_t>(hit + 1 - line)};
      line = p = hit + 2;
    } else {
      break;
    }
  }
  next = line;
  return static_cast<std::size_t>(record - records);
}

char* find_line_end(char* p, char* end) {
  for (;; ++p) {
    p = find_low_byte(p, end);
    if (p == end || *p == '\r' || *p == '\n') return p;
  }
}

char* find_long_line_end(char* p, char* end) { return find_line_end(p, end); }

Utf8Blocks check_utf8_blocks(const char* p, const char* /*end*/) {
  return {p, true};
}

}  // namespace veko
