#include "platform/memory_dos.h"

#include <cstdint>

namespace veko::dos {
namespace {

constexpr std::size_t kAlignment = 8;

// Each allocation is preceded by its size, rounded up, in a header of
// kAlignment bytes.
struct Range {
  char* top = nullptr;  // the first byte not allocated
  char* end = nullptr;
};

Range g_ranges[2];
int g_range_count = 0;

std::size_t rounded(std::size_t size) {
  return (size + kAlignment - 1) & ~(kAlignment - 1);
}

}  // namespace

void add_heap_range(char* begin, char* end) {
  if (g_range_count == 2) return;
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  begin += rounded(first) - first;
  if (begin >= end) return;
  g_ranges[g_range_count++] = {begin, end};
}

void* allocate(std::size_t size) {
  if (size > SIZE_MAX / 2) return nullptr;
  const std::size_t need = kAlignment + rounded(size);
  for (int i = 0; i < g_range_count; ++i) {
    Range& range = g_ranges[i];
    if (static_cast<std::size_t>(range.end - range.top) < need) continue;
    char* const block = range.top;
    range.top += need;
    *reinterpret_cast<std::size_t*>(block) = need;
    return block + kAlignment;
  }
  return nullptr;
}

void release(void* bytes) {
  if (bytes == nullptr) return;
  char* const block = static_cast<char*>(bytes) - kAlignment;
  const std::size_t size = *reinterpret_cast<std::size_t*>(block);
  for (int i = 0; i < g_range_count; ++i) {
    if (block + size == g_ranges[i].top) g_ranges[i].top = block;
  }
}

}  // namespace veko::dos
