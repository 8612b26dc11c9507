#include "tagfile/load_taglines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brand/brand_template.h"

namespace veko {
namespace {

constexpr char kEndOfText = '\x1A';
// The first block is the file's size, up to this; larger files grow it.
constexpr std::size_t kLargestFirstBlock = std::size_t{64} << 20;

// Returns the offset of the first `c` in data[from, to), or `to`.
std::size_t find(const char* data, std::size_t from, std::size_t to, char c) {
  const void* found = std::memchr(data + from, c, to - from);
  return found != nullptr ? static_cast<const char*>(found) - data : to;
}

#if defined(__SSE2__)
// Returns a mask of the CRs and LFs among the sixteen bytes at `p`: bit i
// for p[i].
unsigned line_end_mask(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))));
}
#endif

// Returns the first CR or LF in [p, end), or `end`. Both are looked for in
// one pass, thirty-two bytes at a time where the processor can.
char* find_line_end(char* p, char* end) {
#if defined(__SSE2__)
  for (; end - p >= 32; p += 32) {
    const unsigned hits = line_end_mask(p) | line_end_mask(p + 16) << 16;
    if (hits != 0) return p + std::countr_zero(hits);
  }
  if (end - p >= 16) {
    const unsigned hits = line_end_mask(p);
    if (hits != 0) return p + std::countr_zero(hits);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\r' || *p == '\n') return p;
  }
  return end;
}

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

LoadResult load_taglines(FileSystem& files, const std::string& path,
                         const BuildProfile& profile, Console& console,
                         Allocator& memory, TaglineTable& table) {
  std::unique_ptr<ReadFile> file;
  std::string error;
  switch (files.open_for_reading(path, file, error)) {
    case OpenStatus::Opened:
      break;
    case OpenStatus::NotFound:
      return {LoadStatus::CannotOpen, 0, {}};
    case OpenStatus::Failed:
      return {LoadStatus::CannotOpen, 0, error};
    case OpenStatus::Busy:
      return {LoadStatus::InUse, 0, {}};
    case OpenStatus::Changed:
      return {LoadStatus::Changed, 0, {}};
  }
  write_line(console, "\n  Searching TAGLINES.MR ...");

  // The file is read straight into the buffer, after room for the branded
  // record, and each line is made a record where it lies: dropping its CRs
  // only ever shortens it. One byte more than the file lets the read that
  // finds its end do so without growing the buffer.
  Buffer bytes;
  if (!bytes.allocate(
          memory,
          kBrandedLength + std::min(file->size_hint(), kLargestFirstBlock) + 1))
    return {LoadStatus::OutOfMemory, 0, {}};

  BrandTemplate brand(profile);
  std::size_t filled = kBrandedLength;  // end of the bytes read
  std::size_t line_start = filled;      // where the line being read begins
  std::size_t scan = filled;  // where the search for line ends goes on
  bool stray_cr = false;      // a CR not before an LF is in the line

  // Makes the line [line, end) a record, plus an LF when it has one. The
  // line holds CRs only where `stray_cr` says so.
  auto end_record = [&](char* line, const char* end, bool has_lf) {
    auto length = static_cast<std::size_t>(end - line);
    if (stray_cr) length = drop_carriage_returns(line, length);
    stray_cr = false;
    // The LF goes where the line end began: the dropped CR's place, or its
    // own.
    if (has_lf) line[length++] = '\n';
    // A last line of nothing but CRs holds no text.
    if (length == 0) return true;
    if (table.size() == TaglineTable::kCapacity) return false;
    const std::string_view record(line, length);
    const std::string_view stored =
        brand.branded() ? record : brand.brand_record(record);
    if (stored.data() == record.data()) {
      table.append_line(record);
    } else {
      std::memcpy(bytes.data(), stored.data(), stored.size());
      table.append_line(std::string_view(bytes.data(), stored.size()));
    }
    return true;
  };
  auto refuse = [&](LoadResult result) {
    table.clear();
    return result;
  };

  bool end_of_text = false;
  while (!end_of_text) {
    if (filled == bytes.size()) {
      // The records move with the bytes they are views into.
      Buffer larger;
      if (!larger.allocate(memory, bytes.size() * 2))
        return refuse({LoadStatus::OutOfMemory, 0, {}});
      std::memcpy(larger.data(), bytes.data(), filled);
      for (std::string_view& record : table.slots())
        record = std::string_view(
            larger.data() + (record.data() - bytes.data()), record.size());
      bytes = std::move(larger);
    }
    char* const data = bytes.data();
    const long got = file->read(data + filled, bytes.size() - filled, error);
    if (got < 0) return refuse({LoadStatus::CannotRead, 0, error});
    if (got == 0) break;

    const std::size_t end = filled + static_cast<std::size_t>(got);
    filled = find(data, filled, end, kEndOfText);
    end_of_text = filled < end;
    char* line = data + line_start;
    char* p = data + scan;
    char* const text_end = data + filled;
    for (char* hit; (hit = find_line_end(p, text_end)) != text_end;) {
      if (*hit == '\n' || (hit + 1 < text_end && hit[1] == '\n')) {
        char* const next = hit + (*hit == '\n' ? 1 : 2);
        if (!end_record(line, hit, true))
          return refuse({LoadStatus::TooMany, 0, {}});
        line = p = next;
      } else {
        // A CR of its own, or one whose LF may come with the next block.
        stray_cr = true;
        p = hit + 1;
      }
    }
    line_start = static_cast<std::size_t>(line - data);
    scan = filled;
  }
  if (line_start < filled &&
      !end_record(bytes.data() + line_start, bytes.data() + filled, false))
    return refuse({LoadStatus::TooMany, 0, {}});

  const std::size_t count = table.size();
  table.hold(std::move(bytes));
  return {LoadStatus::Loaded, count, {}};
}

}  // namespace veko
