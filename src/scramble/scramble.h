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

// Draws the chosen tagline among `slots`: returns it, or nothing when
// there are no records (a value is drawn all the same).
template <typename Draw>
std::optional<std::string_view> draw_chosen(
    std::span<const std::string_view> slots, Draw&& draw) {
  const std::size_t choice = draw(slots.size());
  if (slots.empty()) return std::nullopt;
  return slots[choice];
}

// Returns the order of the write-back as a callable that returns, on each
// of `slots.size()` calls, the record drawn from those not yet returned.
// `slots` is rearranged on the way; the records themselves never move.
template <typename Draw>
auto write_order(std::span<std::string_view> slots, Draw& draw) {
  // Slots 0 to n - 1 hold the records not yet drawn; the one drawn leaves
  // its slot to the record in slot n - 1.
  return [slots, &draw, n = slots.size()]() mutable {
    std::string_view& drawn = slots[draw(n)];
    const std::string_view record = drawn;
    drawn = slots[--n];
    return record;
  };
}

// The step of the write-back that failed: starting the replacement, which
// the file system may refuse, or writing it and putting it in place.
enum class WriteStep { Start, Write };

struct WriteResult {
  // Why the file was not rewritten; none once it is.
  std::optional<Failure> failure;
  WriteStep step = WriteStep::Start;  // where it failed
  std::optional<std::string_view> chosen;
  LeftBehind left_behind;  // what the rewrite left beside the file
};

// Rewrites the tagline file `path` with every record of `table` once, in
// the order the draws give, in text form of `form` (as TextWriter writes
// it). The new content replaces the file only once it is complete, and
// only if it is still the file that was read, unchanged; otherwise, and on
// any failure, the file stays as it was, and the failure is that of
// FileSystem::begin_replacement() at the step Start, or of writing or
// FileReplacement::commit() at the step Write. A rewritten file comes with
// what the replacement left beside it.
template <typename Draw>
WriteResult scramble_to_file(TaglineTable& table, Draw&& draw,
                             FileSystem& files, const std::string& path,
                             const TextForm& form) {
  Failure failure;
  const std::unique_ptr<FileReplacement> out =
      files.begin_replacement(path, failure);
  if (!out) return {std::move(failure), WriteStep::Start, {}, {}};
  TextWriter writer(*out, form);
  const std::span<std::string_view> slots = table.slots();
  const std::optional<std::string_view> chosen = draw_chosen(slots, draw);
  writer.write_records(slots.size(), write_order(slots, draw), true);
  if (std::optional<Failure> failed = writer.finish())
    return {std::move(failed), WriteStep::Write, {}, {}};
  if (!out->commit(failure))
    return {std::move(failure), WriteStep::Write, {}, {}};
  return {std::nullopt, WriteStep::Write, chosen, out->left_behind()};
}

// Writes the chosen record, which is in `encoding`, to `console`, each
// line-break marker as LF.
void show_chosen_tagline(Console& console,
                         std::optional<std::string_view> chosen,
                         TextEncoding encoding);

}  // namespace veko

#endif  // VEKO_SCRAMBLE_SCRAMBLE_H_
