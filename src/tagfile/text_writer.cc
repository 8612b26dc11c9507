/*
 * Hands the queued pieces over in one batch and keeps the first failure for finish() to report.
 */
#include "tagfile/text_writer.h"

#include <span>

namespace veko {

void TextWriter::send() {
  if (!failed_ && queued_ > 0 &&
      !out_.write(std::span(pieces_, queued_), failure_))
    failed_ = true;
  queued_ = 0;
}

bool TextWriter::finish(Failure& failure) {
  send();
  if (failed_) failure = failure_;
  return !failed_;
}

}  // namespace veko
