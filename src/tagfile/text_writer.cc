#include "tagfile/text_writer.h"

#include <algorithm>
#include <cstring>

namespace veko {

void TextWriter::write(std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    const std::size_t plain =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) -
                                                 text.data())
                      : text.size();
    queue(text.substr(0, plain));
    if (lf == nullptr) return;
    if (buffer_.size() - used_ < 2) send();
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
    text.remove_prefix(plain + 1);
  }
}

void TextWriter::queue(std::string_view text) {
  while (!text.empty()) {
    if (used_ == buffer_.size()) send();
    const std::size_t take = std::min(text.size(), buffer_.size() - used_);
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
