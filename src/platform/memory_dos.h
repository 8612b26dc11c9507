// The heap of the DOS programs: the memory DOS gave the program, beyond
// its code, data and stack.
#ifndef VEKO_PLATFORM_MEMORY_DOS_H_
#define VEKO_PLATFORM_MEMORY_DOS_H_

#include <cstddef>

namespace veko::dos {

// A heap over at most two ranges of memory. A run keeps what it allocates
// but for a few short-lived objects, so room is reused only when the
// latest allocation of a range is released.
class Heap {
 public:
  // Adds [begin, end) to the heap; a third range is ignored. Allocations
  // are taken from the first range that has room.
  void add_range(char* begin, char* end);

  // Returns `size` bytes aligned for any object, or null when no range has
  // room for them.
  void* allocate(std::size_t size);

  // Gives back what allocate() returned, or nothing for null.
  void release(void* bytes);

 private:
  struct Range {
    char* top = nullptr;  // the first byte not allocated
    char* end = nullptr;
  };
  Range ranges_[2];
  int count_ = 0;
};

// The program's heap, which the start-up code fills.
Heap& program_heap();

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_MEMORY_DOS_H_
