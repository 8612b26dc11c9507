// Reading the tagline file in text form.
#ifndef VEKO_TAGFILE_TEXT_READER_H_
#define VEKO_TAGFILE_TEXT_READER_H_

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/allocator.h"
#include "platform/file_system.h"
#include "text/text_encoding.h"

namespace veko {

// Reads the text of a tagline file into one buffer and yields its records,
// each where it lies in that buffer.
class TextReader {
 public:
  // Reads `file` up to its end or its first 0x1A into one buffer from
  // `memory` the size of the file, after `room` bytes left to the caller;
  // the buffer grows only if the file has grown since it was opened. A
  // file larger than kFirstPiece is read that much first, and where that
  // holds more than `most_records` records the text ends with the LF of
  // the first record past them, the rest unread. Returns true once the
  // text is read; false with `failure` TooLarge if no buffer the file's
  // size could be had, nothing then read, OutOfMemory if memory ran out,
  // or Failed with the system's reason if reading failed. After a failure
  // the reader holds no text.
  bool read(ReadFile& file, Allocator& memory, std::size_t room,
            Failure& failure,
            std::size_t most_records = std::numeric_limits<std::size_t>::max());

  static constexpr std::size_t kFirstPiece = std::size_t{1} << 20;

  // Makes the next line of the text a record and sets `record` to it: the
  // line without its CRs, its LF last when it has one. Returns false, with
  // `record` untouched, once the text is exhausted; a last line of CRs
  // alone is no record. The record lies where its line began.
  bool next_record(std::string_view& record);
  // Makes the next lines records, as next_record() does, into `records`
  // until it is full or the text is exhausted. Returns how many it made.
  std::size_t next_records(std::span<std::string_view> records);

  // The text not yet made records.
  std::string_view rest() const {
    return {next_, static_cast<std::size_t>(end_ - next_)};
  }
  // Passes over the first `size` bytes of the rest, which hold no CR or LF.
  void skip(std::size_t size) { next_ += size; }

  // The `room` bytes before the text.
  char* room() const { return bytes_.data(); }
  // Gives up the buffer that the records are views into.
  Buffer take_bytes() { return std::move(bytes_); }

 private:
  // A line longer than this is looked for as a long one, and so is the
  // line after it.
  static constexpr std::size_t kLongLine = 64;

  Buffer bytes_;
  char* next_ = nullptr;          // where the next line begins
  char* end_ = nullptr;           // where the text ends
  bool after_long_line_ = false;  // the last record made was long
};

// The records of a text counted, and the text read checked for UTF-8.
struct RecordCount {
  bool counted = false;  // the whole text was read, or enough of it
  std::size_t count = 0;
  Utf8Check check;
};

// Counts the records of the text that `file` holds from where it stands,
// as TextReader would yield them, but at most `most` + 1, reading through
// a buffer of up to 1 MiB from `memory` and skipping the file's holes.
// Where they cannot be counted, sets `failure` to OutOfMemory when no
// buffer could be had, or to Failed with the system's reason.
RecordCount count_records(ReadFile& file, Allocator& memory, std::size_t most,
                          Failure& failure);

}  // namespace veko

#endif  // VEKO_TAGFILE_TEXT_READER_H_
