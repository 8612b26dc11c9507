#include "tagfile/text_writer.h"

#include <optional>
#include <span>

namespace veko {

void TextWriter::send() {
  if (!failed_ && queued_ > 0 &&
      !out_.write(std::span(pieces_, queued_), failure_))
    failed_ = true;
  queued_ = 0;
}

std::optional<Failure> TextWriter::finish() {
  send();
  if (failed_) return failure_;
  return std::nullopt;
}

}  // namespace veko
