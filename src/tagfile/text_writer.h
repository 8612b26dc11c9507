// Writing the tagline file in text form.
#ifndef VEKO_TAGFILE_TEXT_WRITER_H_
#define VEKO_TAGFILE_TEXT_WRITER_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "tagfile/file_system.h"

namespace veko {

// Writes text to a file replacement in text form: each LF as CR LF, every
// other byte unchanged, nothing added at the end. Bytes are gathered and
// sent in large blocks.
class TextWriter {
 public:
  explicit TextWriter(FileReplacement& out) : out_(out) {}

  // Queues `text`. After a failed write further text is dropped.
  void write(std::string_view text);
  // Queues `line`, which holds no LF but perhaps as its last byte, with no
  // need to search it. A line without LF gets a line end if `end_line`.
  void write_line(std::string_view line, bool end_line) {
    const std::size_t size = line.size();
    if (size != 0 && line[size - 1] == '\n' && size < buffer_.size() - used_) {
      char* const out = buffer_.data() + used_;
      std::memcpy(out, line.data(), size - 1);
      out[size - 1] = '\r';
      out[size] = '\n';
      used_ += size + 1;
      return;
    }
    write(line);
    if (end_line && (size == 0 || line[size - 1] != '\n')) write("\n");
  }
  // Sends what is queued. Returns false, with the system's reason in
  // `error`, if this or any earlier write failed.
  bool finish(std::string& error);

 private:
  // Queues text without LF, sending the buffer whenever it is full.
  void queue(std::string_view text);
  void send();

  FileReplacement& out_;
  // Big enough for few writes, small enough to keep a run lean.
  std::array<char, std::size_t{32} << 10> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_WRITER_H_
