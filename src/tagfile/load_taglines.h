// Loading the tagline file into the tagline table.
#ifndef VEKO_TAGFILE_LOAD_TAGLINES_H_
#define VEKO_TAGFILE_LOAD_TAGLINES_H_

#include <cstddef>
#include <optional>
#include <string>

#include "console/console.h"
#include "platform/allocator.h"
#include "platform/file_system.h"
#include "profile/build_profile.h"
#include "tagfile/tagline_table.h"
#include "text/text_encoding.h"

namespace veko {

// The step of loading that failed: opening the file or reading it.
enum class LoadStep { Open, Read };

struct LoadResult {
  // Why the file is not loaded; none once every record is in the table.
  std::optional<Failure> failure;
  LoadStep step = LoadStep::Open;  // where it failed
  std::size_t count = 0;           // records loaded
  // The form of the file's text once loaded; for a file refused for its
  // size or the memory it needs, its encoding as far as it was read.
  TextForm form;
};

// Loads the tagline file `path` into `table`, which must be empty: one
// record for each line of its text form (TextReader), however long, in one
// buffer of the file's size that the table holds; the byte-order mark of a
// UTF-8 file is no part of any record. The form of the text is that of
// text_form_of() with `lf_ascii_encoding`. The first short record without a
// line-break marker is branded with `profile`'s tag, in the file's
// encoding. Once the file is open, writes the searching line to `console`;
// a wait for another run's turn that lasts a moment writes it then, and a
// line saying that the run waits, and flushes the console. Failures of
// opening the file are those of FileSystem::open_for_reading(), at the step
// Open; the others are at the step Read: Failed if reading fails, Utf16 or
// Utf32 for a file in those encodings, TooMany for more than 2000 records,
// OutOfMemory if memory runs out, and TooLarge
// for a file of fewer records than that which memory cannot hold at once.
// The file is never written; `files` keeps it open and locked after this
// returns, for the replacement that follows. On a failure the table is left
// empty.
LoadResult load_taglines(FileSystem& files, const std::string& path,
                         const BuildProfile& profile,
                         TextEncoding lf_ascii_encoding, Console& console,
                         Allocator& memory, TaglineTable& table);

}  // namespace veko

#endif  // VEKO_TAGFILE_LOAD_TAGLINES_H_
