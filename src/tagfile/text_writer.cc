#include "tagfile/text_writer.h"

#include <algorithm>
#include <cstring>

namespace veko {

void TextWriter::write(std::string_view text) {
  while (!text.empty() && !failed_) {
    // Keep room for the CR LF pair that an LF becomes.
    if (buffer_.size() - used_ < 2) send();
    if (text.front() == '\n') {
      buffer_[used_++] = '\r';
      buffer_[used_++] = '\n';
      text.remove_prefix(1);
      continue;
    }
    const std::size_t take =
        std::min({text.find('\n'), text.size(), buffer_.size() - used_});
    std::memcpy(buffer_.data() + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

void TextWriter::send() {
  if (!failed_ && used_ > 0 && !out_.write(buffer_.data(), used_, error_))
    failed_ = true;
  used_ = 0;
}

bool TextWriter::finish(std::string& error) {
  send();
  if (failed_) error = error_;
  return !failed_;
}

}  // namespace veko
