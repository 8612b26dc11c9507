// Writing the tagline file in text form.
#ifndef VEKO_TAGFILE_TEXT_WRITER_H_
#define VEKO_TAGFILE_TEXT_WRITER_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "tagfile/file_system.h"

namespace veko {

// Writes records to a file replacement in text form: each LF as CR LF,
// every other byte unchanged, nothing added at the end. The records' bytes
// are not copied: they go to the replacement as pieces, many at a time,
// with a constant CR LF for each LF.
class TextWriter {
 public:
  explicit TextWriter(FileReplacement& out) : out_(out) {}

  // Queues `record`, which holds no LF but perhaps as its last byte. A
  // record without LF is the file's last line; written anywhere but `last`
  // it gets a line end, so that it stays a line of its own. The record's
  // bytes must stay as they are until finish(). After a failed write
  // further records are dropped.
  void write_record(std::string_view record, bool last);
  // Sends what is queued. Returns false, with the system's reason in
  // `error`, if this or any earlier write failed.
  bool finish(std::string& error);

 private:
  void queue(std::string_view piece);
  void send();

  FileReplacement& out_;
  std::array<std::string_view, 1024> pieces_;
  std::size_t used_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_WRITER_H_
