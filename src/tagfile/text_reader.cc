#include "tagfile/text_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tagfile/avx2.h"
#include "tagfile/text_form.h"

namespace veko {
namespace {

#if defined(__SSE2__)
// Returns a mask of the CRs and LFs among the sixteen bytes at `p`: bit i
// for p[i].
unsigned line_end_mask(const __m128i* p) {
  const __m128i bytes = _mm_loadu_si128(p);
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))));
}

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
#endif

#if defined(VEKO_AVX2)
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
#endif

// Returns the first CR or LF in [p, end), or `end`, looking at fewer than
// sixty-four bytes at a time.
char* find_line_end_nearby(char* p, char* end) {
#if defined(__SSE2__)
  for (; end - p >= 32; p += 32) {
    if (const unsigned hits = line_end_mask32(p); hits != 0)
      return p + std::countr_zero(hits);
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

#if defined(__SSE2__)
// The same for a `p` with at least sixteen bytes before it that hold no CR
// or LF. A long line is passed over in aligned blocks, and only a block
// with a byte as low as a CR is looked at window by window; aligning goes
// back only over the bytes before `p`. Kept out of line, so that the way of
// the short lines stays short.
[[gnu::noinline]] char* find_line_end_far(char* p, char* end) {
  p -= reinterpret_cast<std::uintptr_t>(p) % 16;
#if defined(VEKO_AVX2)
  const bool avx2 = has_avx2();
#endif
  for (;;) {
#if defined(VEKO_AVX2)
    if (avx2) p = skip_plain_blocks_avx2<1024>(p, end);
#endif
    p = skip_plain_blocks<256>(skip_plain_blocks<1024>(p, end), end);
    char* const stop = end - p >= 256 ? p + 256 : end;
    if (char* const hit = find_line_end_nearby(p, stop); hit != stop)
      return hit;
    // The block's low byte was some other control character.
    if (stop == end) return end;
    p = stop;
  }
}
#endif

#if defined(__SSE2__)
// Returns a mask of the CRs and LFs among the sixty-four bytes at `p`.
std::uint64_t line_end_mask64(const char* p) {
  return line_end_mask32(p) |
         static_cast<std::uint64_t>(line_end_mask32(p + 32)) << 32;
}
#endif

// Drops the CRs of line[0, size), moving the bytes after them forward.
// Returns the length left.
std::size_t drop_carriage_returns(char* line, std::size_t size) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (line[i] != '\r') line[length++] = line[i];
  }
  return length;
}

}  // namespace

ReadStatus TextReader::read(ReadFile& file, Allocator& memory, std::size_t room,
                            std::string& error) {
  // One byte more than the file lets the read that finds its end do so
  // without growing the buffer.
  const std::size_t size = file.size_hint();
  constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();
  if (size >= kLargest - room || !bytes_.allocate(memory, room + size + 1))
    return ReadStatus::TooLarge;
  std::size_t filled = room;
  for (;;) {
    if (filled == bytes_.size()) {
      // The file has grown since it was opened.
      Buffer larger;
      if (bytes_.size() > kLargest / 2 ||
          !larger.allocate(memory, bytes_.size() * 2)) {
        bytes_ = Buffer();
        return ReadStatus::OutOfMemory;
      }
      std::memcpy(larger.data(), bytes_.data(), filled);
      bytes_ = std::move(larger);
    }
    char* const start = bytes_.data() + filled;
    const long got = file.read(start, bytes_.size() - filled, error);
    if (got < 0) {
      bytes_ = Buffer();
      return ReadStatus::Failed;
    }
    if (got == 0) break;
    const auto size_read = static_cast<std::size_t>(got);
    const void* end_of_text = std::memchr(start, kEndOfText, size_read);
    if (end_of_text != nullptr) {
      filled += static_cast<std::size_t>(static_cast<const char*>(end_of_text) -
                                         start);
      break;
    }
    filled += size_read;
  }
  next_ = bytes_.data() + room;
  ends_ = LineEnds();
  ends_.end = bytes_.data() + filled;
  return ReadStatus::Read;
}

inline char* TextReader::LineEnds::find(char* p) {
#if defined(__SSE2__)
  if (marks != 0) return window + std::countr_zero(marks);
  // No line ends are left in the window.
  if (p < window_end) p = window_end;
  if (end - p >= 64) {
    window = p;
    window_end = p + 64;
    marks = line_end_mask64(p);
    if (marks != 0) return p + std::countr_zero(marks);
    return find_line_end_far(window_end, end);
  }
#endif
  return find_line_end_nearby(p, end);
}

inline void TextReader::LineEnds::pass(char* p) {
  marks = p < window_end ? marks & ~std::uint64_t{0} << (p - window) : 0;
}

std::size_t TextReader::next_records(std::span<std::string_view> records) {
  // Kept in locals, which the stores into the text cannot change.
  LineEnds ends = ends_;
  char* next = next_;
  std::size_t count = 0;
  for (; count < records.size(); ++count) {
    char* const line = next;
    char* hit = ends.find(line);
    // Most lines end in CR LF or LF, with no other CR.
    if (hit != ends.end) {
      if (*hit == '\n') {
        ends.pass_first();
        next = hit + 1;
        records[count] = {line, static_cast<std::size_t>(next - line)};
        continue;
      }
      if (hit + 1 < ends.end && hit[1] == '\n') {
        // The LF goes in the CR's place.
        ends.pass_first();
        ends.pass_first();
        *hit = '\n';
        next = hit + 2;
        records[count] = {line, static_cast<std::size_t>(hit + 1 - line)};
        continue;
      }
    }
    bool stray_cr = false;  // a CR not before an LF is in the line
    bool has_lf = false;
    for (; hit != ends.end; ends.pass(hit + 1), hit = ends.find(hit + 1)) {
      if (*hit == '\n' || (hit + 1 < ends.end && hit[1] == '\n')) {
        has_lf = true;
        break;
      }
      stray_cr = true;
    }
    next = hit == ends.end ? ends.end : hit + (*hit == '\n' ? 1 : 2);
    ends.pass(next);

    auto length = static_cast<std::size_t>(hit - line);
    if (stray_cr) length = drop_carriage_returns(line, length);
    // The LF goes where the line end began: the dropped CR's place, or its
    // own.
    if (has_lf) line[length++] = '\n';
    if (length == 0) break;
    records[count] = {line, length};
  }
  ends_ = ends;
  next_ = next;
  return count;
}

ReadStatus count_records(ReadFile& file, Allocator& memory, std::size_t most,
                         std::size_t& count, Utf8Check& check,
                         std::string& error) {
  // As large a piece as memory gives, from 1 MiB down to 4 KiB.
  Buffer block;
  for (std::size_t size = std::size_t{1} << 20; !block.allocate(memory, size);
       size /= 2) {
    if (size == std::size_t{4} << 10) return ReadStatus::OutOfMemory;
  }
  count = 0;
  // Every LF ends a record; text after the last one is a record too
  // unless it is nothing but CRs.
  bool in_record = false;
  for (;;) {
    // A hole is zero bytes, which end no record; to the check, one stands
    // for them all.
    if (file.skip_hole()) {
      in_record = true;
      constexpr char kZero = '\0';
      check.add(std::string_view(&kZero, 1));
    }
    const long got = file.read(block.data(), block.size(), error);
    if (got < 0) return ReadStatus::Failed;
    if (got == 0) break;
    const char* const end = block.data() + got;
    for (const char* p = block.data(); p < end; ++p) {
      if (*p == kEndOfText) {
        check.add({block.data(), static_cast<std::size_t>(p - block.data())});
        count += in_record ? 1 : 0;
        return ReadStatus::Read;
      }
      if (*p == '\n') {
        in_record = false;
        if (++count > most) {
          check.add(
              {block.data(), static_cast<std::size_t>(p + 1 - block.data())});
          return ReadStatus::Read;
        }
      } else if (*p != '\r') {
        in_record = true;
      }
    }
    check.add({block.data(), static_cast<std::size_t>(got)});
  }
  count += in_record ? 1 : 0;
  return ReadStatus::Read;
}

}  // namespace veko
