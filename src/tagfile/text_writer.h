// Writing the tagline file in text form.
#ifndef VEKO_TAGFILE_TEXT_WRITER_H_
#define VEKO_TAGFILE_TEXT_WRITER_H_

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "text/text_bytes.h"
#include "text/text_encoding.h"
#include "text/text_form.h"

namespace veko {

// Writes records to a file replacement in text form: each LF as CR LF, or
// as LF in a file of LF line ends, every other byte unchanged, the
// byte-order mark of a UTF-8 file first and nothing added at the end. The
// records go to the replacement as pieces, many at a time: each record's
// bytes where they lie, and a constant line end for its LF, so that no byte
// is copied.
class TextWriter {
 public:
  explicit TextWriter(FileReplacement& out, const TextForm& form = {})
      : out_(out), line_end_(form.lf_line_ends ? "\n" : kLineEnd) {
    if (form.byte_order_mark)
      pieces_[queued_++] = {kByteOrderMark.data(), kByteOrderMark.size()};
  }

  // Queues `count` records, each the value of the next call of `next()`,
  // in order. A record holds no LF but perhaps as its last byte; one
  // without LF is the file's last line, and written anywhere but as the
  // last record of a call whose `last` is true it gets a line end, so that
  // it stays a line of its own. The records' bytes must stay as they are
  // until finish(). After a failed write further records are dropped.
  template <typename Next>
  void write_records(std::size_t count, Next&& next, bool last) {
    const std::string_view line_end = line_end_;
    while (count > 0) {
      // A record takes two pieces at most, and is queued while two are
      // free.
      std::size_t room = (kPieces - queued_) / 2;
      if (room == 0) {
        send();
        room = kPieces / 2;
      }
      const std::size_t batch = std::min(count, room);
      count -= batch;
      // Kept in a local, which the stores into the pieces cannot change.
      WritePiece* piece = pieces_ + queued_;
      for (std::size_t left = batch; left > 0; --left) {
        const std::string_view record = next();
        const std::size_t size = record.size();
        if (size != 0 && text_byte(record.data() + size - 1) == '\n')
            [[likely]] {
          // An empty line has no text: its piece is stored but not kept.
          *piece = {record.data(), size - 1};
          piece += size > 1 ? 1 : 0;
          *piece++ = {line_end.data(), line_end.size()};
        } else {
          if (size != 0) *piece++ = {record.data(), size};
          if (!last || count != 0 || left != 1)
            *piece++ = {line_end.data(), line_end.size()};
        }
      }
      queued_ = static_cast<std::size_t>(piece - pieces_);
    }
  }
  // Sends what is queued. Returns the failure of this or an earlier write,
  // with the system's reason, if one failed.
  std::optional<Failure> finish();

 private:
  static constexpr std::size_t kPieces = 1024;

  void send();

  FileReplacement& out_;
  std::string_view line_end_;
  // Only the pieces queued are ever read.
  WritePiece pieces_[kPieces];
  std::size_t queued_ = 0;
  bool failed_ = false;
  Failure failure_;
};

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_WRITER_H_
