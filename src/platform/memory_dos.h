// The heaps of the DOS programs: a small one among the data, for the
// objects the compiled code reaches as any other data, and the memory DOS
// gave the program beyond its code, data and stack, for the tagline file's
// text and what is made of it, which is reached as far_memory_dos.h tells.
#ifndef VEKO_PLATFORM_MEMORY_DOS_H_
#define VEKO_PLATFORM_MEMORY_DOS_H_

#include <cstddef>

namespace veko::dos {

// A heap over one range of memory. A run keeps what it allocates but for
// a few short-lived objects, so room is reused only when the latest
// allocation is released. A large allocation leaves a little room for the
// small objects the run makes after it, so that the tagline file is the
// one thing that does not fit. The heap's own records of its blocks are
// written and read with memcpy(), which reaches any memory.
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

// Fills the two heaps below, the text heap with [text_begin, text_end).
void set_up_heaps(char* text_begin, char* text_end);

// The heap of operator new and of the C++ library: the objects of a run,
// in the data segment's first 64 KiB.
Heap& object_heap();

// The heap of malloc() and of the run's Allocator: the text of the tagline
// file and the records made of it, beyond the data segment's first 64 KiB.
Heap& text_heap();

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_MEMORY_DOS_H_
