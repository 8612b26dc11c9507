// Stand-ins for tests of what a run works with: a file system in memory
// with faults to order, a console that records, a clock that stands still,
// allocators that fail, and a file and a replacement of the shapes the
// tests of reading and writing need. The library veko_fakes.
#ifndef VEKO_PLATFORM_FAKES_H_
#define VEKO_PLATFORM_FAKES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "platform/allocator.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/file_system_core.h"

namespace veko {

// A file system in memory, over the core that the real ones share, so
// that it keeps their contract. Its waits take no time.
class MemoryFileSystem : public FileSystemCore {
 public:
  std::map<std::string, std::string> files;
  // Faults: the file exists but cannot be opened; another run holds it
  // throughout, or long enough for the wait to be told;
  // reading fails once this many bytes are read; writing fails once this
  // many bytes are written; the replacement cannot be started; putting it
  // in place fails; the file is found changed when it is to be replaced.
  bool open_fails = false;
  bool held_by_another_run = false;
  bool held_for_a_while = false;
  std::size_t read_fails_at = std::string::npos;
  std::size_t write_fails_at = std::string::npos;
  bool begin_fails = false;
  bool commit_fails = false;
  bool changed_before_commit = false;
  // Replacements started and not yet committed or abandoned.
  int pending = 0;
  // The size a file claims when opened, if not its real one.
  std::size_t size_hint = std::string::npos;
  // Bytes returned by one read at most, to cross block boundaries.
  std::size_t read_block = 1 << 16;

 protected:
  Found look_up(std::string_view name) override;
  Found match_case(std::string_view name) override;
  OpenTry open_and_lock(const std::string& path) override;
  void pause(int milliseconds) override { waited_ += milliseconds; }
  std::unique_ptr<FileReplacement> make_new_file(std::unique_ptr<HeldFile> held,
                                                 const std::string& path,
                                                 Failure& failure) override;

 private:
  int waited_ = 0;  // milliseconds, in the wait of the open under way
};

// A console that records what a run shows.
class RecordingConsole : public Console {
 public:
  void hide_cursor() override { controls += "[hide]"; }
  void clear_screen() override { controls += "[clear]"; }
  void restore_cursor() override { controls += "[normal]"; }
  void set_text_encoding(TextEncoding text_encoding) override {
    encoding = text_encoding;
  }
  bool text_waits_for_encoding() const override { return text_waits; }
  void write(std::string_view text) override { pending_.append(text); }
  bool flush(std::string& error) override;

  std::string output;    // what reached standard output
  std::string controls;  // the screen and cursor controls, in order
  TextEncoding encoding = TextEncoding::CodePage437;
  bool output_fails = false;
  bool text_waits = true;

 private:
  std::string pending_;
};

// A standard error that keeps what it is given.
class RecordingStandardError : public StandardError {
 public:
  void write(std::initializer_list<std::string_view> pieces) override {
    for (const std::string_view piece : pieces) text.append(piece);
  }

  std::string text;
};

// A file system in memory whose open keeps what `console` had shown when
// the wait for the turn was told.
class WatchedFileSystem : public MemoryFileSystem {
 public:
  explicit WatchedFileSystem(const RecordingConsole& console)
      : console_(console) {}
  Opened open_for_reading(const std::string& path,
                          const std::function<void()>& waiting) override;

  std::string shown_while_waiting;

 private:
  const RecordingConsole& console_;
};

// A clock that always says `seconds`.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
  std::int64_t now_seconds() override { return seconds_; }

 private:
  std::int64_t seconds_;
};

// An allocator that fails from its Nth allocation on, and keeps the size
// of each allocation asked of it.
class FailingAllocator : public Allocator {
 public:
  explicit FailingAllocator(std::size_t fails_at) : fails_at_(fails_at) {}
  void* allocate(std::size_t size) override;
  void release(void* bytes) override;

  std::vector<std::size_t> sizes;

 private:
  std::size_t fails_at_;
};

// An allocator that refuses anything larger than `largest` bytes.
class SmallAllocator : public Allocator {
 public:
  explicit SmallAllocator(std::size_t largest) : largest_(largest) {}
  void* allocate(std::size_t size) override;
  void release(void* bytes) override;

 private:
  std::size_t largest_;
};

// A replacement that keeps what it is given: the bytes, and where each
// piece of them lay; each write fails if `fails`, and a commit never does.
class RecordingReplacement : public FileReplacement {
 public:
  bool write(std::span<const WritePiece> pieces, Failure& failure) override;
  bool commit(Failure&) override { return true; }

  int batches = 0;
  std::size_t largest_batch = 0;  // pieces
  std::string written;
  std::vector<const char*> starts;
  bool fails = false;
};

// A file of `before`, a hole of `hole` zero bytes and `after`. With
// `skips` the hole is skipped as a file system that keeps holes lets it
// be; without, it is read.
class SparseFile : public ReadFile {
 public:
  SparseFile(std::string before, std::uint64_t hole, std::string after,
             bool skips)
      : before_(std::move(before)),
        after_(std::move(after)),
        hole_(hole),
        skips_(skips) {}

  long read(char* buffer, std::size_t size, Failure& failure) override;
  std::size_t size_hint() const override { return 0; }
  bool skip_hole() override;

 private:
  std::string before_;
  std::string after_;
  std::uint64_t hole_;
  bool skips_;
  std::uint64_t at_ = 0;
};

}  // namespace veko

#endif  // VEKO_PLATFORM_FAKES_H_
