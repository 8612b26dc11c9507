#include "platform/system_io_posix.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>

namespace veko {
namespace {

// Moves `left` past the first `done` bytes of the buffers from there on.
void skip_written(iovec*& left, std::size_t done) {
  for (; done >= left->iov_len; ++left) done -= left->iov_len;
  left->iov_base = static_cast<char*>(left->iov_base) + done;
  left->iov_len -= done;
}

// Writes the `size` bytes of the buffers from `left` to `end` with `call`,
// which writes some of them and returns how many bytes it wrote, as
// write(2) does. Returns 0, or the errno of the failure.
template <typename Call>
int write_buffers(iovec* left, iovec* end, std::size_t size, Call call) {
  while (size > 0) {
    const ssize_t n = call(left, end);
    if (n < 0 && errno == EINTR) continue;
    // Nothing written of bytes still to write: trying again would do no
    // better.
    if (n <= 0) return n < 0 ? errno : EIO;
    size -= static_cast<std::size_t>(n);
    if (size > 0) skip_written(left, static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes what is left of `batch`, `size` bytes in all, after a write that
// took only its first `done` bytes; in buffers of its own, which only this
// rare case needs.
[[gnu::noinline]] int write_rest(int fd, std::span<const WritePiece> batch,
                                 std::size_t done, std::size_t size) {
  iovec rest[IOV_MAX];
  for (std::size_t i = 0; i < batch.size(); ++i)
    rest[i] = {const_cast<char*>(batch[i].data), batch[i].size};
  iovec* left = rest;
  skip_written(left, done);
  return write_buffers(
      left, rest + batch.size(), size - done, [fd](iovec* first, iovec* last) {
        return ::writev(fd, first, static_cast<int>(last - first));
      });
}

}  // namespace

std::string system_error_text(int code) { return std::strerror(code); }

Failure system_failure(int code) {
  return {FailureKind::Failed, system_error_text(code)};
}

int write_all(int fd, std::string_view text) {
  iovec buffer = {const_cast<char*>(text.data()), text.size()};
  return write_buffers(&buffer, &buffer + 1, text.size(),
                       [fd](iovec* left, iovec*) {
                         return ::write(fd, left->iov_base, left->iov_len);
                       });
}

int write_all(int fd, std::span<const WritePiece> pieces) {
  static_assert(sizeof(WritePiece) == sizeof(iovec) &&
                offsetof(WritePiece, data) == offsetof(iovec, iov_base) &&
                offsetof(WritePiece, size) == offsetof(iovec, iov_len));
  while (!pieces.empty()) {
    const std::span<const WritePiece> batch =
        pieces.first(std::min<std::size_t>(pieces.size(), IOV_MAX));
    pieces = pieces.subspan(batch.size());
    std::size_t size = 0;
#pragma GCC unroll 4
    for (const WritePiece& piece : batch) size += piece.size;
    // The pieces go to the system as they lie.
    ssize_t n;
    do {
      n = ::writev(fd, reinterpret_cast<const iovec*>(batch.data()),
                   static_cast<int>(batch.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == size) continue;
    if (n == 0) return EIO;
    if (const int failure =
            write_rest(fd, batch, static_cast<std::size_t>(n), size);
        failure != 0)
      return failure;
  }
  return 0;
}

}  // namespace veko
