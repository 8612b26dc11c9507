#include "scramble/scramble.h"

#include <utility>

#include "brand/brand_template.h"
#include "tagfile/text_writer.h"

namespace veko {

std::optional<std::string_view> scramble_records(
    std::span<std::string_view> slots, const DrawIndex& draw,
    const std::function<void(std::string_view record, bool last)>& emit) {
  std::optional<std::string_view> chosen;
  const std::size_t choice = draw(slots.size());
  if (!slots.empty()) chosen = slots[choice];
  // Slots 0 to n - 1 hold the records not yet written.
  for (std::size_t n = slots.size(); n >= 1; --n) {
    const std::size_t c = draw(n);
    emit(slots[c], n == 1);
    if (c != n - 1) slots[c] = slots[n - 1];
  }
  return chosen;
}

WriteResult scramble_to_file(TaglineTable& table, const DrawIndex& draw,
                             FileSystem& files, const std::string& path) {
  WriteResult result{WriteStatus::Written, {}, {}};
  std::unique_ptr<FileReplacement> out =
      files.begin_replacement(path, result.error);
  if (!out) {
    result.status = WriteStatus::CannotCreate;
    return result;
  }
  TextWriter writer(*out);
  result.chosen = scramble_records(table.slots(), draw,
                                   [&](std::string_view record, bool last) {
                                     writer.write(record);
                                     if (!last && record.back() != '\n')
                                       writer.write("\n");
                                   });
  if (!writer.finish(result.error) || !out->commit(result.error)) {
    result.status = WriteStatus::CannotWrite;
    result.chosen.reset();
  }
  return result;
}

void show_chosen_tagline(Console& console,
                         std::optional<std::string_view> chosen) {
  if (!chosen) return;
  std::string_view rest = *chosen;
  for (std::size_t marker;
       (marker = rest.find(kLineBreakMarker)) != std::string_view::npos;) {
    console.write(rest.substr(0, marker));
    console.write("\n");
    rest.remove_prefix(marker + 1);
  }
  console.write(rest);
}

}  // namespace veko
