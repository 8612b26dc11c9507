#include "tagfile/load_taglines.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "app/messages.h"
#include "brand/tagline_brander.h"
#include "tagfile/text_reader.h"

namespace veko {
namespace {

// The result of a read of `file` that failed with `failure`.
LoadResult read_failure(ReadFile& file, Allocator& memory, Failure failure) {
  TextForm form;
  // A file that memory cannot hold may still be refused for its count.
  if (failure.kind == FailureKind::TooLarge) {
    const RecordCount counted =
        count_records(file, memory, TaglineTable::kCapacity, failure);
    if (counted.counted && counted.count > TaglineTable::kCapacity)
      failure = {FailureKind::TooMany, {}};
    if (failure.kind != FailureKind::Failed)
      form.encoding = counted.check.encoding();
  }
  return {std::move(failure), LoadStep::Read, 0, form};
}

// The room the reader leaves before the text, where the branded record
// goes: a code page 437 one, one byte a character, fits it.
constexpr std::size_t kBrandedRoom = kBrandedLength;

// Brands `record` with `brand`, if it is the record to be branded. Returns
// the record to keep: `record` itself, or the branded record, which goes
// in the room of `reader`, or in `branded` should it be longer; nothing if
// memory runs out.
std::optional<std::string_view> record_to_keep(TaglineBrander& brand,
                                               TextReader& reader,
                                               Allocator& memory,
                                               Buffer& branded,
                                               std::string_view record) {
  const std::string_view stored = brand.brand_record(record);
  if (stored.data() == record.data()) return record;
  // In a UTF-8 file the branded record is longer than the room and gets a
  // buffer of its own.
  char* place = reader.room();
  if (stored.size() > kBrandedRoom) {
    if (!branded.allocate(memory, stored.size())) return std::nullopt;
    place = branded.data();
  }
  std::memcpy(place, stored.data(), stored.size());
  return std::string_view(place, stored.size());
}

// Puts the records of `reader`, which holds the file's text, in `table`,
// branding the first short one with `profile`'s tag.
LoadResult fill_table(TextReader& reader, const BuildProfile& profile,
                      TextEncoding lf_ascii_encoding, Allocator& memory,
                      TaglineTable& table) {
  switch (wide_encoding_of(reader.rest())) {
    case WideEncoding::None:
      break;
    case WideEncoding::Utf16:
      return {Failure{FailureKind::Utf16, {}}, LoadStep::Read, 0, {}};
    case WideEncoding::Utf32:
      return {Failure{FailureKind::Utf32, {}}, LoadStep::Read, 0, {}};
  }
  const TextForm form = text_form_of(reader.rest(), lf_ascii_encoding);
  if (form.byte_order_mark) reader.skip(kByteOrderMark.size());
  TaglineBrander brand(profile, form.encoding);
  Buffer branded;
  table.add_records(reader.next_records(table.free_slots()));
  for (std::string_view& record : table.slots()) {
    if (brand.branded()) break;
    const std::optional<std::string_view> kept =
        record_to_keep(brand, reader, memory, branded, record);
    if (!kept) {
      table.clear();
      return {Failure{FailureKind::OutOfMemory, {}}, LoadStep::Read, 0, form};
    }
    record = *kept;
  }
  if (std::string_view more; reader.next_record(more)) {
    table.clear();
    return {Failure{FailureKind::TooMany, {}}, LoadStep::Read, 0, form};
  }
  const std::size_t count = table.size();
  table.hold(reader.take_bytes());
  table.hold_branded(std::move(branded));
  return {std::nullopt, LoadStep::Read, count, form};
}

}  // namespace

LoadResult load_taglines(FileSystem& files, const std::string& path,
                         const BuildProfile& profile,
                         TextEncoding lf_ascii_encoding, Console& console,
                         Allocator& memory, TaglineTable& table) {
  // A run that has waited a moment for another's turn says so, the file
  // having been found, and shows what it has said so far, so that it is
  // seen while the run waits.
  bool searching_shown = false;
  const auto waiting = [&] {
    write_line(console, kSearchingLine);
    write_line(console, kWaitingLine);
    searching_shown = true;
    std::string output_error;
    console.flush(output_error);
  };
  Opened opened = files.open_for_reading(path, waiting);
  if (opened.failure) return {std::move(opened.failure), LoadStep::Open, 0, {}};
  std::unique_ptr<ReadFile> file = std::move(opened.file);
  Failure failure;
  if (!searching_shown) write_line(console, kSearchingLine);

  // The records stay where they lie in the one buffer the file is read
  // into; the branded record goes in the room before the text.
  TextReader reader;
  if (!reader.read(*file, memory, kBrandedRoom, failure,
                   TaglineTable::kCapacity))
    return read_failure(*file, memory, std::move(failure));
  file.reset();
  return fill_table(reader, profile, lf_ascii_encoding, memory, table);
}

}  // namespace veko
