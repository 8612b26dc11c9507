// The heap of the DOS programs: the memory DOS gave the program, beyond
// its code, data and stack.
#ifndef VEKO_PLATFORM_MEMORY_DOS_H_
#define VEKO_PLATFORM_MEMORY_DOS_H_

#include <cstddef>

namespace veko::dos {

// Adds [begin, end) of the data segment to the heap. At most two ranges
// are held; allocations are taken from the first that has room.
void add_heap_range(char* begin, char* end);

// Returns `size` bytes aligned for any object, or null when the heap has
// no room for them.
void* allocate(std::size_t size);

// Gives back what allocate() returned. The room is reused only when it is
// the latest allocation of its range, which is how a run frees memory:
// what it allocates it keeps, but for a few short-lived objects.
void release(void* bytes);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_MEMORY_DOS_H_
