/*
 * Keeps files and console output in memory and fails on demand, as its settings say.
 * MemoryFileSystem hands out readers and replacements that refer back to it and look at its
 * settings as they work, so it must outlive them and a setting can change midway. A replacement
 * gathers its bytes apart and touches the stored files only on commit.
 */
#include "platform/fakes.h"

#include <algorithm>
#include <cstdlib>

namespace veko {
namespace {

class MemoryReadFile : public ReadFile {
 public:
  MemoryReadFile(const MemoryFileSystem& fs, std::string content)
      : fs_(fs), content_(std::move(content)) {}

  // With a 20-byte file, read_fails_at 10 and read_block 4, large reads give 4, 4 and 2 bytes,
  // then -1. The limit is tested before the end of the content, so a limit equal to the length
  // fails where 0 would mark the end.
  long read(char* buffer, std::size_t size, Failure& failure) override {
    if (offset_ >= fs_.read_fails_at) {
      failure = {FailureKind::Failed, "Input/output error"};
      return -1;
    }
    std::size_t n = std::min({size, content_.size() - offset_, fs_.read_block});
    n = std::min(n, fs_.read_fails_at - offset_);
    content_.copy(buffer, n, offset_);
    offset_ += n;
    return static_cast<long>(n);
  }

  std::size_t size_hint() const override {
    return fs_.size_hint != std::string::npos ? fs_.size_hint : content_.size();
  }

 private:
  const MemoryFileSystem& fs_;
  std::string content_;
  std::size_t offset_ = 0;
};

// The file system's pending counts the replacements that exist, committed or not. Copying is
// barred because a copy would be counted down without having been counted up.
class MemoryReplacement : public FileReplacement {
 public:
  MemoryReplacement(MemoryFileSystem& fs, std::string path)
      : fs_(fs), path_(std::move(path)) {
    ++fs_.pending;
  }
  ~MemoryReplacement() override { --fs_.pending; }
  MemoryReplacement(const MemoryReplacement&) = delete;
  MemoryReplacement& operator=(const MemoryReplacement&) = delete;

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    for (const WritePiece& written : pieces) {
      const std::string_view piece = written.text();
      // With 8 bytes held, a limit of 10 and a piece of 5, two bytes are kept before the failure.
      if (content_.size() + piece.size() > fs_.write_fails_at) {
        content_.append(piece.substr(0, fs_.write_fails_at - content_.size()));
        failure = {FailureKind::Failed, "No space left on device"};
        return false;
      }
      content_.append(piece);
    }
    return true;
  }

  bool commit(Failure& failure) override {
    if (fs_.commit_fails) {
      failure = {FailureKind::Failed, "Input/output error"};
      return false;
    }
    if (fs_.changed_before_commit) {
      failure = {FailureKind::Changed, {}};
      return false;
    }
    fs_.files[path_] = content_;
    return true;
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
  std::string content_;
};

}  // namespace

bool MemoryFileSystem::find(std::string_view name, std::string& found,
                            Failure& failure) {
  found.assign(name);
  if (files.count(found) != 0) return true;
  failure = {FailureKind::NotFound, {}};
  return false;
}

bool MemoryFileSystem::open_for_reading(const std::string& path,
                                        std::unique_ptr<ReadFile>& file,
                                        Failure& failure,
                                        const std::function<void()>& waiting) {
  auto it = files.find(path);
  if (it == files.end()) {
    failure = {FailureKind::NotFound, {}};
    return false;
  }
  if (open_fails) {
    failure = {FailureKind::Failed, "Permission denied"};
    return false;
  }
  // Either flag calls waiting, which must not be empty then, but held_for_a_while alone still lets
  // the file open.
  if (held_by_another_run || held_for_a_while) waiting();
  if (held_by_another_run) {
    failure = {FailureKind::Busy, {}};
    return false;
  }
  file = std::make_unique<MemoryReadFile>(*this, it->second);
  return true;
}

std::unique_ptr<FileReplacement> MemoryFileSystem::begin_replacement(
    const std::string& path, Failure& failure) {
  if (begin_fails) {
    failure = {FailureKind::Failed, "Permission denied"};
    return nullptr;
  }
  return std::make_unique<MemoryReplacement>(*this, path);
}

bool RecordingConsole::flush(std::string& error) {
  // A failed flush keeps the pending text, so a later one can deliver it once output_fails is off.
  if (output_fails) {
    error = "Broken pipe";
    return false;
  }
  output += pending_;
  pending_.clear();
  return true;
}

bool WatchedFileSystem::open_for_reading(const std::string& path,
                                         std::unique_ptr<ReadFile>& file,
                                         Failure& failure,
                                         const std::function<void()>& waiting) {
  return MemoryFileSystem::open_for_reading(path, file, failure, [&] {
    // The caller's callback goes first, so that what it flushes is in the output taken next.
    waiting();
    shown_while_waiting = console_.output;
  });
}

void* FailingAllocator::allocate(std::size_t size) {
  // The count includes this request, refused or not: with fails_at_ 3, the third and later calls
  // get null.
  sizes.push_back(size);
  return sizes.size() >= fails_at_ ? nullptr : std::malloc(size);
}

void FailingAllocator::release(void* bytes) { std::free(bytes); }

void* SmallAllocator::allocate(std::size_t size) {
  return size > largest_ ? nullptr : std::malloc(size);
}

void SmallAllocator::release(void* bytes) { std::free(bytes); }

bool RecordingReplacement::write(std::span<const WritePiece> pieces,
                                 Failure& failure) {
  ++batches;
  largest_batch = std::max(largest_batch, pieces.size());
  // Pieces are recorded even when the batch is then reported as failed.
  for (const WritePiece& piece : pieces) {
    written += piece.text();
    starts.push_back(piece.data);
  }
  if (fails) failure = {FailureKind::Failed, "No space left on device"};
  return !fails;
}

// One call stays within one part: with 3 bytes, a hole of 5 and 2 bytes after it, reads of 10 give
// 3, 5, 2 and then 0.
long SparseFile::read(char* buffer, std::size_t size, Failure& /*failure*/) {
  const std::uint64_t hole_end = before_.size() + hole_;
  std::size_t n = 0;
  if (at_ < before_.size()) {
    n = before_.copy(buffer, size, at_);
  } else if (at_ < hole_end) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(size, hole_end - at_));
    std::fill_n(buffer, n, '\0');
  } else if (at_ - hole_end < after_.size()) {
    n = after_.copy(buffer, size, at_ - hole_end);
  }
  at_ += n;
  return static_cast<long>(n);
}

bool SparseFile::skip_hole() {
  // Only a position exactly at the hole's start can skip; once a read has gone into the hole, the
  // rest comes as zeros.
  if (!skips_ || at_ != before_.size() || hole_ == 0) return false;
  at_ += hole_;
  return true;
}

}  // namespace veko
