// The taglines of one run, as loaded from the tagline file.
#ifndef VEKO_TAGFILE_TAGLINE_TABLE_H_
#define VEKO_TAGFILE_TAGLINE_TABLE_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace veko {

// Where the table's bytes come from; tests substitute one that fails.
class Allocator {
 public:
  virtual ~Allocator() = default;
  // Returns `size` bytes, or null when memory has run out.
  virtual void* allocate(std::size_t size) = 0;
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

  // Allocates `size` bytes from `allocator`. Returns false, leaving the
  // buffer empty, when the allocation failed.
  bool allocate(Allocator& allocator, std::size_t size);

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Allocator* allocator_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// An ordered table of at most 2000 taglines. Each record is the bytes of
// one line, its LF included when it has one, unless appended as any text.
// The records live as long as the table; rearranging the slots never moves
// their bytes.
class TaglineTable {
 public:
  static constexpr std::size_t kCapacity = 2000;

  TaglineTable() {}

  std::size_t size() const { return count_; }
  std::string_view operator[](std::size_t i) const { return slots_[i]; }
  // The slots in use, which the scramble rearranges.
  std::span<std::string_view> slots() { return {slots_, count_}; }

  // Takes ownership of the bytes that the records are views into.
  void hold(Buffer bytes) { bytes_ = std::move(bytes); }
  // Appends a record of any text; the table must not be full.
  void append(std::string_view record) {
    slots_[count_++] = record;
    only_lines_ = false;
  }
  // Appends a record that holds no LF but perhaps as its last byte; the
  // table must not be full.
  void append_line(std::string_view line) { slots_[count_++] = line; }
  // Whether every record was appended as a line, so that none needs to be
  // searched for LFs.
  bool only_lines() const { return only_lines_; }
  // Forgets every record.
  void clear() {
    count_ = 0;
    only_lines_ = true;
  }

 private:
  // Only the slots in use are ever read; the others are left uninitialised
  // rather than cleared on every run.
  union {
    std::string_view slots_[kCapacity];
  };
  std::size_t count_ = 0;
  bool only_lines_ = true;
  Buffer bytes_;
};

}  // namespace veko

#endif  // VEKO_TAGFILE_TAGLINE_TABLE_H_
