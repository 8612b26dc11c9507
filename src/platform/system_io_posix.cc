#include "platform/system_io_posix.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace veko {
namespace {

// Writes the buffers from `left` to `end` with `call`, which writes some
// of them and returns how many bytes it wrote, as write(2) does. Returns 0,
// or the errno of the failure.
template <typename Call>
int write_buffers(iovec* left, iovec* end, Call call) {
  while (left != end) {
    const ssize_t n = call(left, end);
    if (n < 0 && errno == EINTR) continue;
    // Nothing written of buffers that are not empty: trying again would do
    // no better.
    if (n <= 0) return n < 0 ? errno : EIO;
    // Skips what was written, which may end inside a buffer.
    auto done = static_cast<std::size_t>(n);
    for (; left != end && done >= left->iov_len; ++left) done -= left->iov_len;
    if (left != end) {
      left->iov_base = static_cast<char*>(left->iov_base) + done;
      left->iov_len -= done;
    }
  }
  return 0;
}

}  // namespace

std::string system_error_text(int code) { return std::strerror(code); }

int write_all(int fd, std::string_view text) {
  if (text.empty()) return 0;
  iovec buffer = {const_cast<char*>(text.data()), text.size()};
  return write_buffers(&buffer, &buffer + 1, [fd](iovec* left, iovec*) {
    return ::write(fd, left->iov_base, left->iov_len);
  });
}

int write_all(int fd, std::span<const std::string_view> pieces) {
  iovec batch[IOV_MAX];
  while (!pieces.empty()) {
    const std::size_t count = std::min<std::size_t>(pieces.size(), IOV_MAX);
    iovec* end = batch;
    for (std::string_view piece : pieces.first(count)) {
      if (!piece.empty())
        *end++ = {const_cast<char*>(piece.data()), piece.size()};
    }
    pieces = pieces.subspan(count);
    const int failure =
        write_buffers(batch, end, [fd](iovec* left, iovec* last) {
          return ::writev(fd, left, static_cast<int>(last - left));
        });
    if (failure != 0) return failure;
  }
  return 0;
}

}  // namespace veko
