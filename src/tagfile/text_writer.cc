#include "tagfile/text_writer.h"

#include <span>

namespace veko {

void TextWriter::send() {
  if (!failed_ && queued_ > 0 &&
      !out_.write(std::span(pieces_, queued_), error_))
    failed_ = true;
  queued_ = 0;
}

bool TextWriter::finish(std::string& error) {
  send();
  if (failed_) error = error_;
  return !failed_;
}

}  // namespace veko
