// The heap of the DOS programs: the memory DOS gave the program, beyond
// its code, data and stack.
#ifndef VEKO_PLATFORM_MEMORY_DOS_H_
#define VEKO_PLATFORM_MEMORY_DOS_H_

#include <cstddef>

namespace veko::dos {

// A heap over one range of memory. A run keeps what it allocates but for
// a few short-lived objects, so room is reused only when the latest
// allocation is released. A large allocation leaves a little room for the
// small objects the run makes after it, so that the tagline file is the
// one thing that does not fit.
class Heap {
 public:
  // Makes [begin, end) the heap's memory, which holds nothing yet.
  void set_range(char* begin, char* end);

  // Returns `size` bytes aligned for any object, or null when the heap has
  // no room for them; one of more than kSmall bytes must leave kReserve.
  void* allocate(std::size_t size);

  static constexpr std::size_t kSmall = std::size_t{4} << 10;
  static constexpr std::size_t kReserve = 1024;

  // Gives back what allocate() returned, or nothing for null.
  void release(void* bytes);

 private:
  char* top_ = nullptr;  // the first byte not allocated
  char* end_ = nullptr;
};

// The program's heap, which the start-up code fills.
Heap& program_heap();

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_MEMORY_DOS_H_
