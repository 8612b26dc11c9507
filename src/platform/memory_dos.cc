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

void Heap::add_range(char* begin, char* end) {
  if (count_ == 2) return;
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const std::size_t skip = rounded(first) - first;
  if (end - begin <= static_cast<std::ptrdiff_t>(skip)) return;
  ranges_[count_++] = {begin + skip, end};
}

void* Heap::allocate(std::size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  const std::size_t need = kAlignment + rounded(size);
  for (int i = 0; i < count_; ++i) {
    Range& range = ranges_[i];
    if (static_cast<std::size_t>(range.end - range.top) < need) continue;
    char* const block = range.top;
    range.top += need;
    *reinterpret_cast<std::size_t*>(block) = need;
    return block + kAlignment;
  }
  return nullptr;
}

void Heap::release(void* bytes) {
  if (bytes == nullptr) return;
  char* const block = static_cast<char*>(bytes) - kAlignment;
  const std::size_t size = *reinterpret_cast<std::size_t*>(block);
  for (int i = 0; i < count_; ++i) {
    if (block + size == ranges_[i].top) ranges_[i].top = block;
  }
}

Heap& program_heap() { return g_heap; }

}  // namespace veko::dos
