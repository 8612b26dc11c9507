// What every file system shares, written once over the few operations
// that each platform gives it: the name found whatever its letter case,
// the one wait for another run's turn and for the file, the file held from
// the open to its replacement, the refusal of what is not a regular file,
// the refusal of a replacement of a file that was not opened, and the
// order of a commit's steps. The platforms and the file system in memory
// that tests use each derive from FileSystemCore and give it its
// operations, so that each keeps the contract of file_system.h.
#ifndef VEKO_PLATFORM_FILE_SYSTEM_CORE_H_
#define VEKO_PLATFORM_FILE_SYSTEM_CORE_H_

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/file_system.h"

namespace veko {

// How long a run waits for another run, or another program, to let go of
// the file: this many tries, this many milliseconds apart.
inline constexpr int kWaitTries = 500;
inline constexpr int kWaitPollMilliseconds = 10;

// The tagline file as a platform holds it from its open to its
// replacement: open, locked, and the run's turn on it taken. Letting it go
// lets go of all three.
class HeldFile {
 public:
  HeldFile() = default;
  virtual ~HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
};

// One try at opening a file and taking its lock, without waiting: the file
// held and what reads it; or why the try failed, Busy, InUse and Changed
// being worth another try; or, for something there that is not a regular
// file (`not_regular`), the failure its reads give, and nothing held.
struct OpenTry {
  std::optional<Failure> failure;
  bool not_regular = false;
  std::unique_ptr<HeldFile> held;
  std::unique_ptr<ReadFile> file;
};

// The try that failed with `failure`.
inline OpenTry failed_try(Failure failure) {
  return {std::move(failure), false, nullptr, nullptr};
}

// The try that found something that is not a regular file, whose reads
// fail with `failure`.
inline OpenTry not_regular_file(Failure failure) {
  return {std::move(failure), true, nullptr, nullptr};
}

// A replacement whose commit takes the two steps of every platform in
// their order: the new content complete and durable first, and only then
// the last look at the original and the new file put in its place.
class SteppedReplacement : public FileReplacement {
 public:
  bool commit(Failure& failure) final {
    return finish(failure) && put_in_place(failure);
  }

 protected:
  // Makes the written bytes complete and durable and lets go of the new
  // file's means of writing. Returns false with the reason in `failure`
  // (Failed).
  virtual bool finish(Failure& failure) = 0;

  // Puts the finished new file in the original's place, if the original is
  // still the file that was read and unchanged. Returns false with
  // `failure` Changed, InUse or Failed, as FileReplacement::commit() tells.
  virtual bool put_in_place(Failure& failure) = 0;
};

// The entries of a directory that match a name without regard to the
// letter case of its ASCII letters, offered one at a time.
class CaseMatch {
 public:
  explicit CaseMatch(std::string_view name) : name_(name) {}

  // Looks at the entry `entry`.
  void offer(std::string_view entry);

  // The one entry that matched; the failure NotFound if none did, or more
  // than one, which leaves it unclear which is meant.
  Found found() &&;

 private:
  std::string_view name_;
  int matches_ = 0;
  std::string match_;
};

// The file system over the operations of a platform.
class FileSystemCore : public FileSystem {
 public:
  Found find(std::string_view name) final;
  Opened open_for_reading(const std::string& path,
                          const std::function<void()>& waiting) override;
  std::unique_ptr<FileReplacement> begin_replacement(const std::string& path,
                                                     Failure& failure) final;

 protected:
  // Looks up `name` in the current directory. Returns the entry's own
  // name, which a system that matches names without regard to letter case
  // may spell otherwise than `name`; or NotFound, Failed, or Busy where the
  // name is missing while another run has its turn on the file, and may be
  // between the moves that put its new file in place.
  virtual Found look_up(std::string_view name) = 0;

  // Finds the one entry of the current directory whose name matches
  // `name` without regard to letter case, as CaseMatch tells, by listing
  // the directory. Returns the failure NotFound if there is none or more
  // than one, or Failed if the directory cannot be listed. A system that
  // matches names without regard to letter case itself, in look_up(),
  // finds nothing more.
  virtual Found match_case(std::string_view /*name*/) {
    return {Failure{FailureKind::NotFound}, {}};
  }

  // Opens `path` for reading and takes the file's lock and the run's turn
  // on it, once, without waiting.
  virtual OpenTry open_and_lock(const std::string& path) = 0;

  // Waits `milliseconds` before the next try.
  virtual void pause(int milliseconds) = 0;

  // Makes the new file that is to replace `held`, the file opened as
  // `path`, which it holds from now on. Returns null with `failure` Failed
  // and the reason if the file may not be replaced or the new file cannot
  // be made, and `held` is then let go.
  virtual std::unique_ptr<FileReplacement> make_new_file(
      std::unique_ptr<HeldFile> held, const std::string& path,
      Failure& failure) = 0;

 private:
  std::unique_ptr<HeldFile> held_;
  std::string held_as_;  // the name `held_` was opened by
};

}  // namespace veko

#endif  // VEKO_PLATFORM_FILE_SYSTEM_CORE_H_
