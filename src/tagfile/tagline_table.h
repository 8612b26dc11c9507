// The taglines of one run, as loaded from the tagline file.
#ifndef VEKO_TAGFILE_TAGLINE_TABLE_H_
#define VEKO_TAGFILE_TAGLINE_TABLE_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "platform/allocator.h"

namespace veko {

// An ordered table of at most 2000 taglines. Each record is the bytes of
// one line: it holds no LF but perhaps as its last byte. The records live
// as long as the table; rearranging the slots never moves their bytes.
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
  // Takes ownership of the bytes of a branded record that lies apart from
  // them.
  void hold_branded(Buffer bytes) { branded_ = std::move(bytes); }
  // The slots not in use, which records may be put in and then taken into
  // the table by add_records().
  std::span<std::string_view> free_slots() {
    return {slots_ + count_, kCapacity - count_};
  }
  // Takes the records put in the first `count` free slots into the table.
  void add_records(std::size_t count) { count_ += count; }
  // Forgets every record.
  void clear() { count_ = 0; }

 private:
  // Only the slots in use are ever read; the others are left uninitialised
  // rather than cleared on every run.
  union {
    std::string_view slots_[kCapacity];
  };
  std::size_t count_ = 0;
  Buffer bytes_;
  Buffer branded_;
};

}  // namespace veko

#endif  // VEKO_TAGFILE_TAGLINE_TABLE_H_
