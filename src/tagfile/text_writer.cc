#include "tagfile/text_writer.h"

#include <span>

namespace veko {

void TextWriter::write_long(std::string_view text, bool line_end) {
  // Up to three pieces, and room left for the block's next one.
  if (queued_ + 4 > kPieces) send();
  end_block_piece();
  pieces_[queued_++] = text;
  if (line_end) pieces_[queued_++] = line_end_;
}

void TextWriter::end_block_piece() {
  if (used_ > block_piece_)
    pieces_[queued_++] = {block_.data() + block_piece_, used_ - block_piece_};
  block_piece_ = used_;
}

void TextWriter::send() {
  end_block_piece();
  if (!failed_ && queued_ > 0 &&
      !out_.write(std::span(pieces_, queued_), error_))
    failed_ = true;
  queued_ = 0;
  used_ = 0;
  block_piece_ = 0;
}

bool TextWriter::finish(std::string& error) {
  send();
  if (failed_) error = error_;
  return !failed_;
}

}  // namespace veko
