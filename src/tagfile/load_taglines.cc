#include "tagfile/load_taglines.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "brand/brand_template.h"

namespace veko {
namespace {

constexpr char kEndOfText = '\x1A';
// The first block is the file's size, up to this; larger files grow it.
constexpr std::size_t kLargestFirstBlock = std::size_t{64} << 20;

// Where a record's bytes lie in the buffer while loading, which may still
// move them; the branded record lies in the template instead.
struct Extent {
  std::size_t offset;
  std::size_t length;
  bool branded;
};

}  // namespace

LoadResult load_taglines(FileSystem& files, const std::string& path,
                         const BuildProfile& profile, Console& console,
                         Allocator& memory, TaglineTable& table) {
  std::unique_ptr<ReadFile> file;
  std::string error;
  if (files.open_for_reading(path, file, error) != OpenStatus::Opened)
    return {LoadStatus::CannotOpen, 0, {}};
  write_line(console, "\n  Searching TAGLINES.MR ...");

  // The file is read straight into the buffer and made text in place: the
  // bytes kept never overtake the bytes read. Room for the branded record
  // is kept at the end, since it is copied in last.
  Buffer bytes;
  if (!bytes.allocate(memory, std::min(file->size_hint(), kLargestFirstBlock) +
                                  kBrandedLength + 1))
    return {LoadStatus::OutOfMemory, 0, {}};

  BrandTemplate brand(profile);
  std::array<Extent, TaglineTable::kCapacity> extents;
  std::size_t count = 0;
  std::size_t kept = 0;          // bytes of text in the buffer
  std::size_t record_start = 0;  // where the record being read begins
  std::string_view branded;      // the branded record, in the template

  auto end_record = [&]() {
    if (count == TaglineTable::kCapacity) return false;
    const std::string_view record(bytes.data() + record_start,
                                  kept - record_start);
    const std::string_view stored = brand.brand_record(record);
    if (stored.data() != record.data()) branded = stored;
    extents[count++] = {record_start, record.size(),
                        stored.data() != record.data()};
    record_start = kept;
    return true;
  };

  bool end_of_text = false;
  while (!end_of_text) {
    if (bytes.size() - kept <= kBrandedLength &&
        !bytes.grow(bytes.size() * 2, kept))
      return {LoadStatus::OutOfMemory, 0, {}};
    char* const data = bytes.data();
    const long got =
        file->read(data + kept, bytes.size() - kept - kBrandedLength, error);
    if (got < 0) return {LoadStatus::CannotRead, 0, error};
    if (got == 0) break;

    const std::size_t end = kept + static_cast<std::size_t>(got);
    for (std::size_t i = kept; i < end; ++i) {
      const char c = data[i];
      if (c == '\r') continue;
      if (c == kEndOfText) {
        end_of_text = true;
        break;
      }
      data[kept++] = c;
      if (c == '\n' && !end_record()) return {LoadStatus::TooMany, 0, {}};
    }
  }
  if (record_start < kept && !end_record()) return {LoadStatus::TooMany, 0, {}};

  if (!branded.empty())
    std::memcpy(bytes.data() + kept, branded.data(), branded.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Extent& e = extents[i];
    table.append(e.branded
                     ? std::string_view(bytes.data() + kept, kBrandedLength)
                     : std::string_view(bytes.data() + e.offset, e.length));
  }
  table.hold(std::move(bytes));
  return {LoadStatus::Loaded, count, {}};
}

}  // namespace veko
