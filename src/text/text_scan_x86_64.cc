// The scans of the text on x86-64: sixteen bytes at a time with SSE2, which
// every x86-64 processor has, and long runs thirty-two bytes at a time with
// AVX2 where the processor has it. The functions made for AVX2 are compiled
// for it with [[gnu::target("avx2")]] and called only once has_avx2() says
// the processor has it.

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/text_scan.h"

namespace veko {
namespace {

// Whether the processor has AVX2, and the system keeps its registers.
bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// Whether any of the 256 bytes at `p`, which is aligned to sixteen, is from
// 0x80 on: the bytes or-ed together tell.
bool has_high_byte(const char* p) {
  const auto* block = reinterpret_cast<const __m128i*>(p);
  __m128i any = _mm_load_si128(block);
#pragma GCC unroll 16
  for (int i = 1; i < 16; ++i)
    any = _mm_or_si128(any, _mm_load_si128(block + i));
  return _mm_movemask_epi8(any) != 0;
}

// Passes over the blocks of 1024 bytes from `p` that are all ASCII, on a
// processor with AVX2; returns the first that is not, or where fewer are
// left before `end`.
[[gnu::target("avx2")]] const char* skip_ascii_blocks_avx2(const char* p,
                                                           const char* end) {
  for (; end - p >= 1024; p += 1024) {
    const auto* block = reinterpret_cast<const __m256i*>(p);
    __m256i any = _mm256_loadu_si256(block);
#pragma GCC unroll 32
    for (int i = 1; i < 32; ++i)
      any = _mm256_or_si256(any, _mm256_loadu_si256(block + i));
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  return p;
}

// Returns a mask of the CRs and LFs among the sixteen bytes at `p`: bit i
// for p[i].
unsigned line_end_mask(const __m128i* p) {
  const __m128i bytes = _mm_loadu_si128(p);
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))));
}

// Marks the CRs in `crs` and the LFs in `lfs` among the sixty-four bytes
// at `p`: bit i for p[i].
inline void mark_line_ends(const char* p, std::uint64_t& crs,
                           std::uint64_t& lfs) {
  const auto* window = reinterpret_cast<const __m128i*>(p);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  crs = 0;
  lfs = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(window + i);
    crs |= std::uint64_t{static_cast<std::uint16_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)))}
           << (16 * i);
    lfs |= std::uint64_t{static_cast<std::uint16_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)))}
           << (16 * i);
  }
}

// The same on a processor with AVX2, thirty-two bytes at a time.
[[gnu::target("avx2")]] inline void mark_line_ends_avx2(const char* p,
                                                        std::uint64_t& crs,
                                                        std::uint64_t& lfs) {
  const auto* window = reinterpret_cast<const __m256i*>(p);
  const __m256i low = _mm256_loadu_si256(window);
  const __m256i high = _mm256_loadu_si256(window + 1);
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  crs = std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, cr)))} |
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, cr)))}
            << 32;
  lfs = std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lf)))} |
        std::uint64_t{static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, lf)))}
            << 32;
}

// The mark of the last of the sixty-four bytes.
constexpr std::uint64_t kLastMark = std::uint64_t{1} << 63;

// The same for the thirty-two bytes at `p`.
unsigned line_end_mask32(const char* p) {
  const auto* window = reinterpret_cast<const __m128i*>(p);
  return line_end_mask(window) | line_end_mask(window + 1) << 16;
}

// Whether any of the `kBytes` bytes at `p`, which is aligned to sixteen,
// is as low as a CR: their least byte tells.
template <std::ptrdiff_t kBytes>
bool has_low_byte(const char* p) {
  const auto* block = reinterpret_cast<const __m128i*>(p);
  __m128i least = _mm_load_si128(block);
#pragma GCC unroll 64
  for (std::ptrdiff_t i = 1; i < kBytes / 16; ++i)
    least = _mm_min_epu8(least, _mm_load_si128(block + i));
  const __m128i low =
      _mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8('\r')), least);
  return _mm_movemask_epi8(low) != 0;
}

// Returns the first of the blocks of `kBytes` from `p`, aligned to
// sixteen, that has a byte as low as a CR, or where fewer than `kBytes`
// are left before `end`.
template <std::ptrdiff_t kBytes>
char* skip_plain_blocks(char* p, const char* end) {
  while (end - p >= kBytes && !has_low_byte<kBytes>(p)) p += kBytes;
  return p;
}

// The same as skip_plain_blocks() on a processor with AVX2, thirty-two
// bytes at a time.
template <std::ptrdiff_t kBytes>
[[gnu::target("avx2")]] char* skip_plain_blocks_avx2(char* p, const char* end) {
  for (; end - p >= kBytes; p += kBytes) {
    const auto* block = reinterpret_cast<const __m256i*>(p);
    __m256i least = _mm256_loadu_si256(block);
#pragma GCC unroll 32
    for (std::ptrdiff_t i = 1; i < kBytes / 32; ++i)
      least = _mm256_min_epu8(least, _mm256_loadu_si256(block + i));
    const __m256i low = _mm256_cmpeq_epi8(
        _mm256_min_epu8(least, _mm256_set1_epi8('\r')), least);
    if (_mm256_movemask_epi8(low) != 0) break;
  }
  return p;
}

// The windows of sixty-four bytes a long line is looked at in before its
// blocks are: its first KiB.
constexpr std::ptrdiff_t kNearWindows = 16;

// Returns the first CR or LF in the windows of sixty-four bytes from `p`,
// up to kNearWindows of them, or where they end: after the last of them or
// where fewer than sixty-four bytes are left. Only a window with a byte as
// low as a CR is looked at closely.
char* find_line_end_in_windows(char* p, const char* end) {
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (auto windows = std::min<std::ptrdiff_t>(kNearWindows, (end - p) / 64);
       windows != 0; --windows, p += 64) {
    const auto* bytes = reinterpret_cast<const __m128i*>(p);
    __m128i part[4];
    for (int i = 0; i < 4; ++i) part[i] = _mm_loadu_si128(bytes + i);
    const __m128i least = _mm_min_epu8(_mm_min_epu8(part[0], part[1]),
                                       _mm_min_epu8(part[2], part[3]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, cr), least)) == 0)
      continue;
    std::uint64_t hits = 0;
    for (int i = 0; i < 4; ++i)
      hits |= std::uint64_t{static_cast<std::uint16_t>(
                  _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(part[i], cr),
                                                 _mm_cmpeq_epi8(part[i], lf))))}
              << (16 * i);
    if (hits != 0) return p + std::countr_zero(hits);
  }
  return p;
}

// The marks of the CRs and LFs among the sixty-four bytes `low` and `high`.
[[gnu::target("avx2")]] inline std::uint64_t line_end_hits_avx2(__m256i low,
                                                                __m256i high,
                                                                __m256i cr,
                                                                __m256i lf) {
  return std::uint64_t{
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
                 _mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(low, lf))))} |
         std::uint64_t{
             static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
                 _mm256_cmpeq_epi8(high, cr), _mm256_cmpeq_epi8(high, lf))))}
             << 32;
}

// The same on a processor with AVX2, in windows of 128 bytes, up to half
// as many.
[[gnu::target("avx2")]] char* find_line_end_in_windows_avx2(char* p,
                                                            const char* end) {
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  for (auto windows =
           std::min<std::ptrdiff_t>(kNearWindows / 2, (end - p) / 128);
       windows != 0; --windows, p += 128) {
    const auto* bytes = reinterpret_cast<const __m256i*>(p);
    const __m256i part[4] = {
        _mm256_loadu_si256(bytes), _mm256_loadu_si256(bytes + 1),
        _mm256_loadu_si256(bytes + 2), _mm256_loadu_si256(bytes + 3)};
    const __m256i least = _mm256_min_epu8(_mm256_min_epu8(part[0], part[1]),
                                          _mm256_min_epu8(part[2], part[3]));
    if (_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_min_epu8(least, cr), least)) == 0)
      continue;
    if (const std::uint64_t hits = line_end_hits_avx2(part[0], part[1], cr, lf);
        hits != 0)
      return p + std::countr_zero(hits);
    if (const std::uint64_t hits = line_end_hits_avx2(part[2], part[3], cr, lf);
        hits != 0)
      return p + 64 + std::countr_zero(hits);
  }
  return p;
}

// Returns the first CR or LF in [p, end), or `end`, looking at fewer than
// sixty-four bytes at a time.
char* find_line_end_nearby(char* p, char* end) {
  for (; end - p >= 32; p += 32) {
    if (const unsigned hits = line_end_mask32(p); hits != 0)
      return p + std::countr_zero(hits);
  }
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

// The same for a `p` with at least sixteen bytes before it that hold no CR
// or LF, or with at least 128 bytes after it. A long line is looked at in
// windows first, and then passed over in aligned blocks, and only a block
// with a byte as low as a CR is looked at window by window; aligning goes
// back only over bytes looked at. Kept out of line, so that the way of the
// short lines stays short.
[[gnu::noinline]] char* find_line_end_far(char* p, char* end) {
  const bool avx2 = has_avx2();
  // A line of some hundred bytes ends in the windows of its first KiB.
  p = avx2 ? find_line_end_in_windows_avx2(p, end)
           : find_line_end_in_windows(p, end);
  if (p != end && (*p == '\r' || *p == '\n')) return p;
  p -= reinterpret_cast<std::uintptr_t>(p) % 16;
  for (;;) {
    if (avx2) p = skip_plain_blocks_avx2<1024>(p, end);
    p = skip_plain_blocks<256>(skip_plain_blocks<1024>(p, end), end);
    char* const stop = end - p >= 256 ? p + 256 : end;
    if (char* const hit = find_line_end_nearby(p, stop); hit != stop)
      return hit;
    // The block's low byte was some other control character.
    if (stop == end) return end;
    p = stop;
  }
}

}  // namespace

// ASCII is passed over sixteen bytes at a time, and a long run of it in
// aligned blocks of 256 bytes.
const char* find_high_byte(const char* p, const char* end) {
  const auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  while (end - p >= 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(load(p)));
    if (high != 0) return p + std::countr_zero(high);
    p += 16;
    if (end - p >= 256 + 16) {
      // Aligning goes back only over the sixteen bytes just looked at.
      p -= reinterpret_cast<std::uintptr_t>(p) % 16;
      if (has_avx2()) p = skip_ascii_blocks_avx2(p, end);
      while (end - p >= 256 && !has_high_byte(p)) p += 256;
    }
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

char* find_long_line_end(char* p, char* end) {
  if (end - p < 128) return find_line_end_nearby(p, end);
  return find_line_end_far(p, end);
}

// Most lines end in the first bytes, which are looked at without a call.
char* find_line_end(char* p, char* end) {
  if (end - p >= 64) {
    if (const unsigned hits = line_end_mask32(p); hits != 0)
      return p + std::countr_zero(hits);
    if (const unsigned hits = line_end_mask32(p + 32); hits != 0)
      return p + 32 + std::countr_zero(hits);
    return find_line_end_far(p + 64, end);
  }
  return find_line_end_nearby(p, end);
}

namespace {

// The line ends of a window of sixty-four bytes are found at once, and
// each short line in it costs the look at its end alone: take_short_lines()
// with the marks of `kMark`.
template <void (*kMark)(const char*, std::uint64_t&, std::uint64_t&)>
[[gnu::always_inline]] inline std::size_t take_lines(char*& next, char* end,
                                                     std::string_view* records,
                                                     std::size_t most) {
  // Kept in locals, which the stores into the text cannot change. Each
  // line found ends in the window, so the next line never begins after
  // the next window does.
  char* line = next;
  std::string_view* record = records;
  std::string_view* const last = records + most;
  for (char* window = line; end - window >= 64; window += 64) {
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
    kMark(window, crs, lfs);
    // A CR not before an LF, and the lines from its own on, are left to
    // the caller; so is a line that covers the whole window.
    std::uint64_t stray = crs & ~(lfs >> 1);
    if (stray != 0) {
      // A CR that ends the window may be before the next one's LF.
      if (stray == kLastMark && end - window > 64 && window[64] == '\n')
        stray = 0;
      lfs &= (stray & (~stray + 1)) - 1;
    }
    if (stray == 0 && lfs == 0) break;
    for (; lfs != 0; lfs &= lfs - 1) {
      if (record == last) {
        next = line;
        return most;
      }
      char* const lf = window + std::countr_zero(lfs);
      // A CR LF ends in an LF in the CR's place.
      char* const text_end = lf != line && lf[-1] == '\r' ? lf - 1 : lf;
      *text_end = '\n';
      *record++ = {line, static_cast<std::size_t>(text_end + 1 - line)};
      line = lf + 1;
    }
    if (stray != 0) break;
  }
  next = line;
  return static_cast<std::size_t>(record - records);
}

[[gnu::target("avx2")]] std::size_t take_short_lines_avx2(
    char*& next, char* end, std::string_view* records, std::size_t most) {
  return take_lines<mark_line_ends_avx2>(next, end, records, most);
}

}  // namespace

std::size_t take_short_lines(char*& next, char* end, std::string_view* records,
                             std::size_t most) {
  if (has_avx2()) return take_short_lines_avx2(next, end, records, most);
  return take_lines<mark_line_ends>(next, end, records, most);
}

namespace {

// The UTF-8 check of a block looks at each byte with the three before it.
// The first of them and the byte itself, by their nibbles, each select the
// ways in which the pair could break UTF-8, as bits; a bit that all three
// select is an error. The bits, for a byte and the one before it:
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead byte before a byte
                                             // that is no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 before 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 before 90..BF, F5.. before
                                             // 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED before A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0 or C1 before a continuation
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 before 80..8F; the same bit
                                             // for F5.. before 80..8F
constexpr std::uint8_t kTwoContinuations = 1 << 7;
// The bits that the low nibble of the byte before cannot tell.
constexpr std::uint8_t kAnyLow = kTooShort | kTooLong | kTwoContinuations;

// The bits selected by the high nibble of the byte before, by its low
// nibble, and by the high nibble of the byte itself.
constexpr std::uint8_t kAscii = kTooLong;
constexpr std::uint8_t kContinuation = kTwoContinuations;
alignas(16) constexpr std::uint8_t kAfterHighNibble[16] = {
    kAscii,
    kAscii,
    kAscii,
    kAscii,
    kAscii,
    kAscii,
    kAscii,
    kAscii,
    kContinuation,
    kContinuation,
    kContinuation,
    kContinuation,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kOverlong4};
constexpr std::uint8_t kLarge = kAnyLow | kTooLarge | kOverlong4;
alignas(16) constexpr std::uint8_t kAfterLowNibble[16] = {
    kAnyLow | kOverlong3 | kOverlong2 | kOverlong4,
    kAnyLow | kOverlong2,
    kAnyLow,
    kAnyLow,
    kAnyLow | kTooLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge,
    kLarge | kSurrogate,
    kLarge,
    kLarge};
constexpr std::uint8_t kNoContinuation = kTooShort;
constexpr std::uint8_t kAnyContinuation =
    kTooLong | kOverlong2 | kTwoContinuations;
alignas(16) constexpr std::uint8_t kOfHighNibble[16] = {
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kAnyContinuation | kOverlong3 | kOverlong4,
    kAnyContinuation | kOverlong3 | kTooLarge,
    kAnyContinuation | kSurrogate | kTooLarge,
    kAnyContinuation | kSurrogate | kTooLarge,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation,
    kNoContinuation};

// A table of sixteen bytes in both halves of a register.
[[gnu::target("avx2")]] inline __m256i table(const std::uint8_t (&bytes)[16]) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// The bytes of `bytes` moved on by `n` places, the last `n` of `before`
// taking the first places.
template <int kN>
[[gnu::target("avx2")]] inline __m256i moved_on(__m256i bytes, __m256i before) {
  return _mm256_alignr_epi8(
      bytes, _mm256_permute2x128_si256(before, bytes, 0x21), 16 - kN);
}

// The registers the check of a block reads: the three tables, the low
// nibble, what takes a lead byte of three or four to 0x80 in a saturating
// subtraction, one of four alone, and the high bit. Each is hidden from
// the compiler once it is made, which keeps it from making it anew for
// every block.
struct Utf8Registers {
  __m256i after_high_nibble, after_low_nibble, of_high_nibble;
  __m256i low_nibble, third_after, fourth_after, high_bit;
};

[[gnu::target("avx2")]] inline __m256i opaque(__m256i value) {
  asm("" : "+x"(value));
  return value;
}

[[gnu::target("avx2")]] inline Utf8Registers utf8_registers() {
  return {opaque(table(kAfterHighNibble)),
          opaque(table(kAfterLowNibble)),
          opaque(table(kOfHighNibble)),
          opaque(_mm256_set1_epi8(0x0F)),
          opaque(_mm256_set1_epi8(0xE0 - 0x80)),
          opaque(_mm256_set1_epi8(0xF0 - 0x80)),
          opaque(_mm256_set1_epi8(-0x80))};
}

// The faults of UTF-8 among the thirty-two `bytes`, the block before them
// being `before`: a byte of the result is not zero where a byte is wrong.
[[gnu::target("avx2")]] inline __m256i utf8_faults(const Utf8Registers& r,
                                                   __m256i bytes,
                                                   __m256i before) {
  const __m256i one_before = moved_on<1>(bytes, before);
  const __m256i pair = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(
              r.after_high_nibble,
              _mm256_and_si256(_mm256_srli_epi16(one_before, 4), r.low_nibble)),
          _mm256_shuffle_epi8(r.after_low_nibble,
                              _mm256_and_si256(one_before, r.low_nibble))),
      _mm256_shuffle_epi8(
          r.of_high_nibble,
          _mm256_and_si256(_mm256_srli_epi16(bytes, 4), r.low_nibble)));
  // The third byte of a character of three or four and the fourth of one
  // of four must be continuations after continuations.
  const __m256i third =
      _mm256_subs_epu8(moved_on<2>(bytes, before), r.third_after);
  const __m256i fourth =
      _mm256_subs_epu8(moved_on<3>(bytes, before), r.fourth_after);
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), r.high_bit);
  return _mm256_xor_si256(must_continue, pair);
}

// A block of ASCII alone is broken only by a character that the block
// before cuts.
[[gnu::target("avx2")]] Utf8Blocks check_utf8_blocks_avx2(const char* p,
                                                          const char* end) {
  // Every byte may end a character but the last three of a block: a lead
  // byte of four there, of three in the last two or of two in the last.
  const __m256i may_end = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
      static_cast<char>(0xDF), static_cast<char>(0xBF));
  const Utf8Registers registers = utf8_registers();
  __m256i before = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  const char* block = p;
  // Sixty-four bytes at a time, and then the thirty-two that may be left.
  for (auto windows = (end - p) / 64; windows != 0; --windows, block += 64) {
    const auto* window = reinterpret_cast<const __m256i*>(block);
    const __m256i low = _mm256_loadu_si256(window);
    const __m256i high = _mm256_loadu_si256(window + 1);
    if (_mm256_movemask_epi8(_mm256_or_si256(low, high)) == 0)
      errors = _mm256_or_si256(errors, _mm256_subs_epu8(before, may_end));
    else
      errors = _mm256_or_si256(
          errors, _mm256_or_si256(utf8_faults(registers, low, before),
                                  utf8_faults(registers, high, low)));
    before = high;
  }
  if (end - block >= 32) {
    const __m256i bytes =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    errors = _mm256_or_si256(errors, utf8_faults(registers, bytes, before));
    block += 32;
  }
  if (_mm256_testz_si256(errors, errors) == 0) return {block, false};
  // The character that the last block may cut is left, from its lead byte
  // on, to the check of one character at a time.
  for (int back = 1; back <= 3 && block - back >= p; ++back) {
    const auto byte = static_cast<unsigned char>(block[-back]);
    if (byte < 0x80) break;
    if (byte >= 0xC0) {
      if (back < (byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2)) block -= back;
      break;
    }
  }
  return {block, true};
}

}  // namespace

Utf8Blocks check_utf8_blocks(const char* p, const char* end) {
  if (has_avx2()) return check_utf8_blocks_avx2(p, end);
  return {p, true};
}

}  // namespace veko
