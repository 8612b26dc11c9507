// The scramble: the chosen tagline, the write-back in random order, and
// showing the chosen tagline.
#ifndef VEKO_SCRAMBLE_SCRAMBLE_H_
#define VEKO_SCRAMBLE_SCRAMBLE_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "platform/file_system.h"
#include "tagfile/tagline_table.h"
#include "tagfile/text_writer.h"
#include "text/text_encoding.h"

namespace veko {

// The functions below take the draws as any callable `draw(n)` that
// returns an index from 0 to n - 1 for n of at least 1; they are templates
// so that the run's own draw costs no call.

// Draws the chosen tagline, then the order of the write-back: `slots` is
// rearranged so that the records are to be written from the last slot to
// the first; the records themselves never move. Returns the chosen record,
// or nothing when there are no records (a value is drawn all the same).
template <typename Draw>
std::optional<std::string_view> draw_write_order(
    std::span<std::string_view> slots, Draw&& draw) {
  std::optional<std::string_view> chosen;
  const std::size_t choice = draw(slots.size());
  if (!slots.empty()) chosen = slots[choice];
  // Slots 0 to n - 1 hold the records not yet placed; the one drawn to be
  // written next changes places with the record in slot n - 1.
  for (std::size_t n = slots.size(); n >= 1; --n)
    std::swap(slots[draw(n)], slots[n - 1]);
  return chosen;
}

// The step of the write-back that failed: starting the replacement, which
// the file system may refuse, or writing it and putting it in place.
enum class WriteStep { Start, Write };

struct WriteResult {
  // Why the file was not rewritten; none once it is.
  std::optional<Failure> failure;
  WriteStep step = WriteStep::Start;  // where it failed
  std::optional<std::string_view> chosen;
};

// Rewrites the tagline file `path` with every record of `table` once, in
// the order the draws give, in text form of `form` (as TextWriter writes
// it). The new content replaces the file only once it is complete, and
// only if it is still the file that was read, unchanged; otherwise, and on
// any failure, the file stays as it was, and the failure is that of
// FileSystem::begin_replacement() at the step Start, or of writing or
// FileReplacement::commit() at the step Write.
template <typename Draw>
WriteResult scramble_to_file(TaglineTable& table, Draw&& draw,
                             FileSystem& files, const std::string& path,
                             const TextForm& form) {
  Failure failure;
  const std::unique_ptr<FileReplacement> out =
      files.begin_replacement(path, failure);
  if (!out) return {std::move(failure), WriteStep::Start, {}};
  TextWriter writer(*out, form);
  const std::span<std::string_view> slots = table.slots();
  const std::optional<std::string_view> chosen = draw_write_order(slots, draw);
  writer.write_records(slots.rbegin(), slots.rend(), true);
  if (!writer.finish(failure) || !out->commit(failure))
    return {std::move(failure), WriteStep::Write, {}};
  return {std::nullopt, WriteStep::Write, chosen};
}

// Writes the chosen record, which is in `encoding`, to `console`, each
// line-break marker as LF.
void show_chosen_tagline(Console& console,
                         std::optional<std::string_view> chosen,
                         TextEncoding encoding);

}  // namespace veko

#endif  // VEKO_SCRAMBLE_SCRAMBLE_H_
