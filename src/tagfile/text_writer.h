// Writing the tagline file in text form.
#ifndef VEKO_TAGFILE_TEXT_WRITER_H_
#define VEKO_TAGFILE_TEXT_WRITER_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "tagfile/text_encoding.h"
#include "tagfile/text_form.h"

namespace veko {

// Writes records to a file replacement in text form: each LF as CR LF, or
// as LF in a UTF-8 file of LF line ends, every other byte unchanged, the
// byte-order mark of a UTF-8 file first and nothing added at the end. The
// records go to the replacement as pieces, many at a time: a long record's
// bytes where they lie, with a constant line end for its LF; short records,
// for which a piece each would cost more than their bytes, copied with their
// line ends into a small block.
class TextWriter {
 public:
  // Records shorter than this, LF aside, are copied.
  static constexpr std::size_t kCopiedBelow = 256;

  explicit TextWriter(FileReplacement& out, const TextForm& form = {})
      : out_(out), line_end_(form.lf_line_ends ? "\n" : kLineEnd) {
    if (form.byte_order_mark) {
      std::memcpy(block_.data(), kByteOrderMark.data(), kByteOrderMark.size());
      used_ = kByteOrderMark.size();
    }
  }

  // Queues `record`, which holds no LF but perhaps as its last byte. A
  // record without LF is the file's last line; written anywhere but `last`
  // it gets a line end, so that it stays a line of its own. The record's
  // bytes must stay as they are until finish(). After a failed write
  // further records are dropped.
  void write_record(std::string_view record, bool last) {
    const bool has_lf = !record.empty() && record.back() == '\n';
    if (has_lf) record.remove_suffix(1);
    const bool line_end = has_lf || !last;
    if (record.size() >= kCopiedBelow) {
      write_long(record, line_end);
      return;
    }
    const std::size_t size = record.size() + (line_end ? line_end_.size() : 0);
    if (size > block_.size() - used_) send();
    char* const copy = block_.data() + used_;
    std::memcpy(copy, record.data(), record.size());
    if (line_end) {
      // The line end is one or two bytes, put there one by one.
      copy[record.size()] = line_end_[0];
      if (line_end_.size() == 2) copy[record.size() + 1] = line_end_[1];
    }
    used_ += size;
  }
  // Sends what is queued. Returns false, with the system's reason in
  // `error`, if this or any earlier write failed.
  bool finish(std::string& error);

 private:
  static constexpr std::size_t kPieces = 1024;

  void write_long(std::string_view text, bool line_end);
  // Makes the bytes copied into the block since its last piece a piece.
  void end_block_piece();
  void send();

  FileReplacement& out_;
  std::string_view line_end_;
  // Only the pieces queued are ever read.
  union {
    std::string_view pieces_[kPieces];
  };
  std::size_t queued_ = 0;
  std::array<char, std::size_t{32} << 10> block_;
  std::size_t used_ = 0;         // bytes of the block in use
  std::size_t block_piece_ = 0;  // where its bytes not yet in a piece begin
  bool failed_ = false;
  std::string error_;
};

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_WRITER_H_
