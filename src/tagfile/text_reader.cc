#include "tagfile/text_reader.h"

#include <cstring>
#include <limits>

#include "text/text_bytes.h"
#include "text/text_form.h"
#include "text/text_scan.h"

namespace veko {
namespace {

// Drops the CRs of line[0, size), moving the bytes after them forward.
// Returns the length left.
std::size_t drop_carriage_returns(char* line, std::size_t size) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text_byte(line + i);
    if (c != '\r') set_text_byte(line + length++, c);
  }
  return length;
}

constexpr std::size_t kLargest = std::numeric_limits<std::size_t>::max();

// Doubles the size of `bytes`, keeping its first `filled` bytes. Returns
// false, leaving it as it was, if memory runs out.
bool grow(Buffer& bytes, std::size_t filled, Allocator& memory) {
  Buffer larger;
  if (bytes.size() > kLargest / 2 || !larger.allocate(memory, bytes.size() * 2))
    return false;
  std::memcpy(larger.data(), bytes.data(), filled);
  bytes = std::move(larger);
  return true;
}

// Makes `block` as large a piece as memory gives, from 1 MiB down to 4 KiB.
// Returns false if memory gives none.
bool allocate_block(Buffer& block, Allocator& memory) {
  for (std::size_t size = std::size_t{1} << 20; !block.allocate(memory, size);
       size /= 2) {
    if (size == std::size_t{4} << 10) return false;
  }
  return true;
}

// How far a count of the records in a block went.
struct BlockCount {
  std::size_t scanned;  // bytes looked at
  bool done;            // the end of the text or of the count was found
};

// Counts into `count` the records that end in block[0, size), `in_record`
// telling whether one is begun, before and after. Stops after the LF that
// takes `count` past `most`, or before the end of the text, counting the
// record that it ends.
BlockCount count_in_block(const char* block, std::size_t size, std::size_t most,
                          std::size_t& count, bool& in_record) {
  for (const char* p = block; p < block + size; ++p) {
    const char c = text_byte(p);
    if (c == kEndOfText) {
      count += in_record ? 1 : 0;
      return {static_cast<std::size_t>(p - block), true};
    }
    if (c == '\n') {
      in_record = false;
      if (++count > most)
        return {static_cast<std::size_t>(p + 1 - block), true};
    } else if (c != '\r') {
      in_record = true;
    }
  }
  return {size, false};
}

// The length of the first `most` + 1 records of `text`, up to the LF that
// ends the last of them, or npos where fewer than `most` + 1 LFs end
// records in it.
std::size_t length_of_records(std::string_view text, std::size_t most) {
  const char* const start = text.data();
  const char* p = start;
  const char* const end = start + text.size();
  for (std::size_t count = 0; p < end; ++count) {
    p = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    ++p;
    if (count == most) return static_cast<std::size_t>(p - start);
  }
  return std::string_view::npos;
}

}  // namespace

bool TextReader::read(ReadFile& file, Allocator& memory, std::size_t room,
                      Failure& failure, std::size_t most_records) {
  // One byte more than the file lets the read that finds its end do so
  // without growing the buffer.
  const std::size_t size = file.size_hint();
  if (size >= kLargest - room || !bytes_.allocate(memory, room + size + 1)) {
    failure = {FailureKind::TooLarge, {}};
    return false;
  }
  std::size_t filled = room;
  // A large file's first piece may already hold too many records.
  bool first = size > kFirstPiece;
  for (;;) {
    // The file has grown since it was opened.
    if (filled == bytes_.size() && !grow(bytes_, filled, memory)) {
      bytes_ = Buffer();
      failure = {FailureKind::OutOfMemory, {}};
      return false;
    }
    char* const start = bytes_.data() + filled;
    const long got =
        file.read(start, first ? kFirstPiece : bytes_.size() - filled, failure);
    if (got < 0) {
      bytes_ = Buffer();
      return false;
    }
    if (got == 0) break;
    const auto size_read = static_cast<std::size_t>(got);
    const void* end_of_text = std::memchr(start, kEndOfText, size_read);
    if (end_of_text != nullptr) {
      filled += static_cast<std::size_t>(static_cast<const char*>(end_of_text) -
                                         start);
      break;
    }
    filled += size_read;
    if (first) {
      first = false;
      if (const std::size_t records = length_of_records(
              {bytes_.data() + room, filled - room}, most_records);
          records != std::string_view::npos) {
        filled = room + records;
        break;
      }
    }
  }
  next_ = bytes_.data() + room;
  end_ = bytes_.data() + filled;
  return true;
}

// Most lines end in the first bytes the scan looks at; where the build
// optimises across sources, the scan, which lies in the processor's own
// source, is inlined here so that such a line costs no call.
[[gnu::flatten]] bool TextReader::next_record(std::string_view& record) {
  char* const line = next_;
  // After a long line the next is likely long too.
  char* hit = after_long_line_ ? find_long_line_end(line, end_)
                               : find_line_end(line, end_);
  // Most lines end in CR LF or LF, with no other CR.
  if (hit != end_) {
    if (text_byte(hit) == '\n') {
      next_ = hit + 1;
      record = std::string_view(line, static_cast<std::size_t>(next_ - line));
      after_long_line_ = record.size() > kLongLine;
      return true;
    }
    if (hit + 1 < end_ && text_byte(hit + 1) == '\n') {
      // The LF goes in the CR's place.
      set_text_byte(hit, '\n');
      next_ = hit + 2;
      record = std::string_view(line, static_cast<std::size_t>(hit + 1 - line));
      after_long_line_ = record.size() > kLongLine;
      return true;
    }
  }
  bool stray_cr = false;  // a CR not before an LF is in the line
  bool has_lf = false;
  for (; hit != end_; hit = find_line_end(hit + 1, end_)) {
    if (text_byte(hit) == '\n' ||
        (hit + 1 < end_ && text_byte(hit + 1) == '\n')) {
      has_lf = true;
      break;
    }
    stray_cr = true;
  }
  next_ = hit == end_ ? end_ : hit + (text_byte(hit) == '\n' ? 1 : 2);

  auto length = static_cast<std::size_t>(hit - line);
  if (stray_cr) length = drop_carriage_returns(line, length);
  // The LF goes where the line end began: the dropped CR's place, or its
  // own.
  if (has_lf) set_text_byte(line + length++, '\n');
  if (length == 0) return false;
  record = std::string_view(line, length);
  after_long_line_ = length > kLongLine;
  return true;
}

// The short lines are made records many at a time by the processor's own
// scan, where it has one, and the others one by one.
std::size_t TextReader::next_records(std::span<std::string_view> records) {
  // After a long line the next is looked for on its own: the scan of many
  // would only find it too long.
  std::size_t count = 0;
  while (count < records.size()) {
    if (!after_long_line_)
      count += take_short_lines(next_, end_, records.data() + count,
                                records.size() - count);
    if (count == records.size() || !next_record(records[count])) break;
    ++count;
  }
  return count;
}

RecordCount count_records(ReadFile& file, Allocator& memory, std::size_t most,
                          Failure& failure) {
  RecordCount counted;
  Buffer block;
  if (!allocate_block(block, memory)) {
    failure = {FailureKind::OutOfMemory, {}};
    return counted;
  }
  // Every LF ends a record; text after the last one is a record too
  // unless it is nothing but CRs.
  bool in_record = false;
  for (;;) {
    // A hole is zero bytes, which end no record; to the check, one stands
    // for them all.
    if (file.skip_hole()) {
      in_record = true;
      constexpr char kZero = '\0';
      counted.check.add(std::string_view(&kZero, 1));
    }
    const long got = file.read(block.data(), block.size(), failure);
    if (got < 0) return counted;
    if (got == 0) break;
    const BlockCount in_block =
        count_in_block(block.data(), static_cast<std::size_t>(got), most,
                       counted.count, in_record);
    counted.check.add({block.data(), in_block.scanned});
    if (in_block.done) {
      counted.counted = true;
      return counted;
    }
  }
  counted.count += in_record ? 1 : 0;
  counted.counted = true;
  return counted;
}

}  // namespace veko
