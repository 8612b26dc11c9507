// Loading the tagline file into the tagline table.
#ifndef VEKO_TAGFILE_LOAD_TAGLINES_H_
#define VEKO_TAGFILE_LOAD_TAGLINES_H_

#include <cstddef>
#include <string>

#include "console/console.h"
#include "platform/allocator.h"
#include "platform/file_system.h"
#include "profile/build_profile.h"
#include "tagfile/tagline_table.h"
#include "text/text_encoding.h"

namespace veko {

enum class LoadStatus {
  Loaded,       // every record is in the table
  CannotOpen,   // the file could not be opened for reading
  InUse,        // another run held the file for the whole wait
  Changed,      // the file kept being replaced while it was opened
  CannotRead,   // reading failed before the end of the file
  OutOfMemory,  // memory ran out while holding the records
  TooMany,      // the file holds more than 2000 records
};

struct LoadResult {
  LoadStatus status;
  std::size_t count = 0;  // records loaded, for Loaded
  // The system's reason, for CannotRead, and for CannotOpen when the file
  // exists.
  std::string error;
  // The form of the file's text, for Loaded; for TooMany and OutOfMemory
  // its encoding, as far as it was read.
  TextForm form;
};

// Loads the tagline file `path` into `table`, which must be empty: one
// record for each line of its text form (TextReader), however long, in one
// buffer of the file's size that the table holds; the byte-order mark of a
// UTF-8 file is no part of any record. The first short record without a
// line-break marker is branded with `profile`'s tag, in the file's
// encoding. Once the file is open, writes the searching line to `console`;
// a wait for another run's turn that lasts a moment writes it then, and a
// line saying that the run waits, and flushes the console. A file too large
// for memory is refused as TooMany if it holds more than 2000 records, as
// OutOfMemory otherwise, and as CannotRead if reading fails while they are
// counted. The file is never written; `files` keeps it open and locked after
// this returns, for the replacement that follows. On any status but Loaded the
// table is left empty.
LoadResult load_taglines(FileSystem& files, const std::string& path,
                         const BuildProfile& profile, Console& console,
                         Allocator& memory, TaglineTable& table);

}  // namespace veko

#endif  // VEKO_TAGFILE_LOAD_TAGLINES_H_
