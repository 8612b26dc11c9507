#include "platform/allocator.h"

#include <cstdlib>
#include <utility>

namespace veko {
namespace {

class SystemAllocator : public Allocator {
 public:
  void* allocate(std::size_t size) override { return std::malloc(size); }
  void release(void* bytes) override { std::free(bytes); }
};

}  // namespace

Allocator& system_allocator() {
  static SystemAllocator allocator;
  return allocator;
}

Buffer::Buffer(Buffer&& other) noexcept
    : allocator_(std::exchange(other.allocator_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) allocator_->release(data_);
    allocator_ = std::exchange(other.allocator_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Buffer::~Buffer() {
  if (data_ != nullptr) allocator_->release(data_);
}

bool Buffer::allocate(Allocator& allocator, std::size_t size) {
  *this = Buffer();
  char* data = static_cast<char*>(allocator.allocate(size));
  if (data == nullptr) return false;
  allocator_ = &allocator;
  data_ = data;
  size_ = size;
  return true;
}

}  // namespace veko
