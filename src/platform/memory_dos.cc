#include "platform/memory_dos.h"

#include <cstdint>
#include <cstring>

namespace veko::dos {
namespace {

// Each allocation is preceded by its size, header included, in a header
// of kAlignment bytes.
constexpr std::size_t kAlignment = 8;

std::size_t rounded(std::size_t size) {
  return (size + kAlignment - 1) & ~(kAlignment - 1);
}

// The objects of a run: its file system, console and replacement, their
// names and the texts of its messages, which take about 1 KiB.
constexpr std::size_t kObjectHeapSize = 3072;
alignas(kAlignment) char g_object_bytes[kObjectHeapSize];

// Constant-initialised: the heaps are filled before static constructors
// run.
constinit Heap g_object_heap;
constinit Heap g_text_heap;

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
  std::memcpy(block, &need, sizeof need);
  return block + kAlignment;
}

void Heap::release(void* bytes) {
  if (bytes == nullptr) return;
  char* const block = static_cast<char*>(bytes) - kAlignment;
  std::size_t size;
  std::memcpy(&size, block, sizeof size);
  if (block + size == top_) top_ = block;
}

void set_up_heaps(char* text_begin, char* text_end) {
  g_object_heap.set_range(g_object_bytes, g_object_bytes + kObjectHeapSize);
  g_text_heap.set_range(text_begin, text_end);
}

Heap& object_heap() { return g_object_heap; }

Heap& text_heap() { return g_text_heap; }

}  // namespace veko::dos
