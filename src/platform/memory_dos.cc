#include "platform/memory_dos.h"

#include <cstdint>

namespace veko::dos {
namespace {

// Each allocation is preceded by its size, header included, in a header
// of kAlignment bytes.
constexpr std::size_t kAlignment = 8;

std::size_t rounded(std::size_t size) {
  return (size + kAlignment - 1) & ~(kAlignment - 1);
}

// Constant-initialised: the heap is filled before static constructors run.
constinit Heap g_heap;

}  // namespace

void Heap::set_range(char* begin, char* end) {
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::size_t skip = rounded(first) - first;
  top_ = end_ = begin;
  if (end - begin > static_cast<std::ptrdiff_t>(skip)) {
    top_ = begin + skip;
    end_ = end;
  }
}

void* Heap::allocate(std::size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  const std::size_t need = kAlignment + rounded(size);
  const std::size_t leave = size > kSmall ? kReserve : 0;
  if (static_cast<std::size_t>(end_ - top_) < need + leave) return nullptr;
  char* const block = top_;
  top_ += need;
  *reinterpret_cast<std::size_t*>(block) = need;
  return block + kAlignment;
}

void Heap::release(void* bytes) {
  if (bytes == nullptr) return;
  char* const block = static_cast<char*>(bytes) - kAlignment;
  const std::size_t size = *reinterpret_cast<std::size_t*>(block);
  if (block + size == top_) top_ = block;
}

Heap& program_heap() { return g_heap; }

}  // namespace veko::dos
