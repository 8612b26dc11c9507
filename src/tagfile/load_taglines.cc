#include "tagfile/load_taglines.h"

#include <algorithm>
#include <cstring>
#include <memory>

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

// Drops the CRs of line[0, size), the first of which is at `first_cr`,
// moving the bytes after them forward. Returns the length left.
std::size_t drop_carriage_returns(char* line, std::size_t first_cr,
                                  std::size_t size) {
  std::size_t length = first_cr;
  for (std::size_t i = first_cr + 1; i < size; ++i) {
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
  if (files.open_for_reading(path, file, error) != OpenStatus::Opened)
    return {LoadStatus::CannotOpen, 0, {}};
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

  // Makes the line [line, end) a record, plus its LF when it has one.
  auto end_record = [&](char* line, const char* end, bool has_lf) {
    if (table.size() == TaglineTable::kCapacity) return false;
    std::size_t length = static_cast<std::size_t>(end - line);
    // Most often the only CR is the one before the LF.
    const std::size_t cr = find(line, 0, length, '\r');
    if (cr + 1 == length) {
      length = cr;
    } else if (cr < length) {
      length = drop_carriage_returns(line, cr, length);
    }
    if (has_lf) line[length++] = '\n';
    // A last line of nothing but CRs holds no text.
    if (length == 0) return true;
    const std::string_view record(line, length);
    const std::string_view stored =
        brand.branded() ? record : brand.brand_record(record);
    if (stored.data() == record.data()) {
      table.append(record);
    } else {
      std::memcpy(bytes.data(), stored.data(), stored.size());
      table.append(std::string_view(bytes.data(), stored.size()));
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

    // No LF lies before the new bytes in the line being read.
    const std::size_t end = filled + static_cast<std::size_t>(got);
    char* scan = data + filled;
    filled = find(data, filled, end, kEndOfText);
    end_of_text = filled < end;
    char* line = data + line_start;
    char* const text_end = data + filled;
    while (char* lf = static_cast<char*>(std::memchr(
               scan, '\n', static_cast<std::size_t>(text_end - scan)))) {
      if (!end_record(line, lf, true))
        return refuse({LoadStatus::TooMany, 0, {}});
      line = scan = lf + 1;
    }
    line_start = static_cast<std::size_t>(line - data);
  }
  if (line_start < filled &&
      !end_record(bytes.data() + line_start, bytes.data() + filled, false))
    return refuse({LoadStatus::TooMany, 0, {}});

  const std::size_t count = table.size();
  table.hold(std::move(bytes));
  return {LoadStatus::Loaded, count, {}};
}

}  // namespace veko
