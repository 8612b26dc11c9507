// Writing many short pieces where each write is a system call of its own.
#ifndef VEKO_PLATFORM_GATHERED_WRITES_H_
#define VEKO_PLATFORM_GATHERED_WRITES_H_

#include <cstddef>
#include <cstring>
#include <span>

#include "platform/file_system.h"

namespace veko {

// Copies as std::memcpy does.
struct PlainCopy {
  void operator()(char* to, const char* from, std::size_t size) const {
    std::memcpy(to, from, size);
  }
};

// Writes the bytes of `pieces`, one after the other, with `write(data,
// size)`, which returns 0 or the failure: a short piece is copied into
// `buffer` with those around it by `copy(to, from, size)` and written
// with them, a long one written where it lies. Returns 0, or the first
// failure, after which nothing more is written.
template <typename Failure, typename Write, typename Copy = PlainCopy>
Failure write_gathered(std::span<const WritePiece> pieces,
                       std::span<char> buffer, Write write, Copy copy = {}) {
  const std::size_t long_piece = buffer.size() / 8;
  std::size_t used = 0;
  for (const WritePiece& piece : pieces) {
    if (piece.size > buffer.size() - used || piece.size >= long_piece) {
      if (used > 0) {
        if (const Failure failure = write(buffer.data(), used); failure != 0)
          return failure;
        used = 0;
      }
      if (piece.size >= long_piece) {
        if (const Failure failure = write(piece.data, piece.size); failure != 0)
          return failure;
        continue;
      }
    }
    copy(buffer.data() + used, piece.data, piece.size);
    used += piece.size;
  }
  return used > 0 ? write(buffer.data(), used) : Failure{0};
}

}  // namespace veko

#endif  // VEKO_PLATFORM_GATHERED_WRITES_H_
