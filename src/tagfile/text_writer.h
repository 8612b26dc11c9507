// Writing the tagline file in text form.
#ifndef VEKO_TAGFILE_TEXT_WRITER_H_
#define VEKO_TAGFILE_TEXT_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "text/text_encoding.h"
#include "text/text_form.h"

namespace veko {

// Writes records to a file replacement in text form: each LF as CR LF, or
// as LF in a UTF-8 file of LF line ends, every other byte unchanged, the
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

  // Queues `record`, which holds no LF but perhaps as its last byte. A
  // record without LF is the file's last line; written anywhere but `last`
  // it gets a line end, so that it stays a line of its own. The record's
  // bytes must stay as they are until finish(). After a failed write
  // further records are dropped.
  void write_record(std::string_view record, bool last) {
    write_records(&record, &record + 1, last);
  }
  // Queues the records of [first, end) in order, as write_record() does,
  // the last of them as `last`.
  template <typename Iterator>
  void write_records(Iterator first, Iterator end, bool last) {
    // Kept in locals, apart from the pieces, which hold sizes of the same
    // type.
    std::size_t queued = queued_;
    const std::string_view line_end = line_end_;
    for (; first != end; ++first) {
      if (queued > kPieces - 2) {
        queued_ = queued;
        send();
        queued = 0;
      }
      const std::string_view record = *first;
      const bool has_lf = !record.empty() && record.back() == '\n';
      const std::size_t text = record.size() - (has_lf ? 1 : 0);
      if (text > 0) pieces_[queued++] = {record.data(), text};
      if (has_lf || !last || first + 1 != end)
        pieces_[queued++] = {line_end.data(), line_end.size()};
    }
    queued_ = queued;
  }
  // Sends what is queued. Returns false, with the system's reason in
  // `failure`, if this or any earlier write failed.
  bool finish(Failure& failure);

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
