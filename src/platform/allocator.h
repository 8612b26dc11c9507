// Memory for the taglines, behind a seam that tests can make fail.
#ifndef VEKO_PLATFORM_ALLOCATOR_H_
#define VEKO_PLATFORM_ALLOCATOR_H_

#include <cstddef>

namespace veko {

// Where the table's bytes come from; tests substitute one that fails.
class Allocator {
 public:
  virtual ~Allocator() = default;
  // Returns `size` bytes, or null when memory has run out.
  virtual void* allocate(std::size_t size) = 0;
  // Gives back bytes that allocate() returned.
  virtual void release(void* bytes) = 0;
};

// The C library's heap.
Allocator& system_allocator();

// A block of bytes owned through an Allocator and released with it.
class Buffer {
 public:
  Buffer() = default;
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  // Allocates `size` bytes from `allocator`, releasing what the buffer held.
  // Returns false, leaving the buffer empty, when the allocation failed.
  bool allocate(Allocator& allocator, std::size_t size);

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Allocator* allocator_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace veko

#endif  // VEKO_PLATFORM_ALLOCATOR_H_
