// The scramble: the chosen tagline, the write-back in random order, and
// showing the chosen tagline.
#ifndef VEKO_SCRAMBLE_SCRAMBLE_H_
#define VEKO_SCRAMBLE_SCRAMBLE_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "tagfile/file_system.h"
#include "tagfile/tagline_table.h"

namespace veko {

// Returns an index from 0 to n - 1 for n of at least 1.
using DrawIndex = std::function<std::size_t(std::size_t n)>;

// Draws the chosen tagline, then the order of the write-back, and calls
// `emit` with each record in that order. `slots` is rearranged on the
// way; the records themselves never move. Returns the chosen record, or
// nothing when there are no records (a value is drawn all the same).
std::optional<std::string_view> scramble_records(
    std::span<std::string_view> slots, const DrawIndex& draw,
    const std::function<void(std::string_view record, bool last)>& emit);

enum class WriteStatus {
  Written,
  CannotCreate,  // the replacement could not be started
  CannotWrite,   // writing or putting it in place failed
};

struct WriteResult {
  WriteStatus status;
  std::string error;  // the system's reason when not Written
  std::optional<std::string_view> chosen;
};

// Rewrites the tagline file `path` with every record of `table` once, in
// the order the draws give, in text form. A record without LF that is not
// written last is followed by a line end. The new content replaces the
// file only once it is complete; on any failure the file stays as it was.
WriteResult scramble_to_file(TaglineTable& table, const DrawIndex& draw,
                             FileSystem& files, const std::string& path);

// Writes the chosen record to `console`, each line-break marker as LF.
void show_chosen_tagline(Console& console,
                         std::optional<std::string_view> chosen);

}  // namespace veko

#endif  // VEKO_SCRAMBLE_SCRAMBLE_H_
