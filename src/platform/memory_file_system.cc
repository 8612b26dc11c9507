#include "platform/memory_file_system.h"

#include <algorithm>

namespace veko {
namespace {

class MemoryReadFile : public ReadFile {
 public:
  MemoryReadFile(const MemoryFileSystem& fs, std::string content)
      : fs_(fs), content_(std::move(content)) {}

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

}  // namespace veko
