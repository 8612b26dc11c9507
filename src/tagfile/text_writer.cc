#include "tagfile/text_writer.h"

#include <span>

#include "tagfile/text_form.h"

namespace veko {

void TextWriter::write_record(std::string_view record, bool last) {
  const bool has_lf = !record.empty() && record.back() == '\n';
  if (has_lf) record.remove_suffix(1);
  if (!record.empty()) queue(record);
  if (has_lf || !last) queue(kLineEnd);
}

void TextWriter::queue(std::string_view piece) {
  if (used_ == pieces_.size()) send();
  pieces_[used_++] = piece;
}

void TextWriter::send() {
  if (!failed_ && used_ > 0 &&
      !out_.write(std::span(pieces_.data(), used_), error_))
    failed_ = true;
  used_ = 0;
}

bool TextWriter::finish(std::string& error) {
  send();
  if (failed_) error = error_;
  return !failed_;
}

}  // namespace veko
