// The file system of a Unix system. The tagline file is read through one
// descriptor, locked so that runs take turns, and kept open until the run
// is over. A replacement is written to a new file in the directory that
// holds the tagline file and renamed over it once it is complete and on
// disk, and only if the name still leads to the very file that was read
// and that file is unchanged; so the tagline file is at every moment
// either the old or the complete new content, and another program's edit
// is never overwritten. Every name is looked up relative to a directory
// opened once, so that no directory renamed or replaced during the run
// can redirect the write-back. Symbolic links on the way to the file are
// followed by the program itself, one name at a time, so that a link
// another user planted cannot lead a run to a file that user could not
// change; and nothing but a regular file is ever opened. The new file's
// name says that this program made it, and no other file is ever removed,
// renamed or opened for writing.
//
// This file holds the file system itself: the tagline file found by its
// name, opened and locked in turn, and handed on to be replaced. The walk
// along its path, the reading, the replacement, the temporary file and
// the attributes copied to it are each in a file of their own.

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/held_file_posix.h"
#include "platform/reading_posix.h"
#include "platform/replacement_posix.h"
#include "platform/system_io_posix.h"

namespace veko {
namespace {

// How long a run waits for another run to let go of the file: this many
// tries, this far apart.
constexpr int kLockTries = 500;
constexpr long kLockPollNanoseconds = 10'000'000;

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override {
    if (here_ >= 0) ::close(here_);
  }
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  bool find(std::string_view name, std::string& found,
            Failure& failure) override {
    found.assign(name);
    const int here = working_directory(failure);
    if (here < 0) return false;
    struct stat st;
    if (::fstatat(here, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return true;
    const int listing = ::openat(here, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
      failure = system_failure(errno);
      return false;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      failure = system_failure(errno);
      ::close(listing);
      return false;
    }
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (::strcasecmp(entry->d_name, found.c_str()) == 0) {
        if (++matches == 1) found = entry->d_name;
      }
    }
    ::closedir(dir);
    // Two names that differ only in case leave it unclear which is meant.
    if (matches == 1) return true;
    failure = {FailureKind::NotFound, {}};
    return false;
  }

  bool open_for_reading(const std::string& path,
                        std::unique_ptr<ReadFile>& file, Failure& failure,
                        const std::function<void()>& waiting) override;

  std::unique_ptr<FileReplacement> begin_replacement(const std::string& path,
                                                     Failure& failure) override;

 private:
  // The current directory, opened once. Returns -1 with the reason in
  // `failure` if it cannot be opened.
  int working_directory(Failure& failure) {
    if (here_ < 0) {
      here_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (here_ < 0) failure = system_failure(errno);
    }
    return here_;
  }

  int here_ = -1;
  std::unique_ptr<HeldFile> held_;
};

bool PosixFileSystem::open_for_reading(const std::string& path,
                                       std::unique_ptr<ReadFile>& file,
                                       Failure& failure,
                                       const std::function<void()>& waiting) {
  held_.reset();
  const int here = working_directory(failure);
  if (here < 0) return false;
  for (int attempt = 1;; ++attempt) {
    auto held = std::make_unique<HeldFile>();
    held->opened_as = path;
    std::unique_ptr<ReadFile> refused;
    const bool opened = open_file(here, path, *held, refused, failure);
    if (opened && refused) {
      file = std::move(refused);
      return true;
    }
    if (opened && lock(*held, failure)) {
      file =
          make_read_file(held->fd, static_cast<std::size_t>(held->st.st_size));
      held_ = std::move(held);
      return true;
    }
    // Another run, or another program that has the file open for writing,
    // may let go of it in a moment.
    if ((failure.kind != FailureKind::Busy &&
         failure.kind != FailureKind::InUse &&
         failure.kind != FailureKind::Changed) ||
        attempt == kLockTries)
      return false;
    held.reset();
    if (attempt ==
        kTurnWaitNoticeMilliseconds * 1'000'000L / kLockPollNanoseconds)
      waiting();
    const timespec pause = {0, kLockPollNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

std::unique_ptr<FileReplacement> PosixFileSystem::begin_replacement(
    const std::string& path, Failure& failure) {
  if (!held_ || held_->opened_as != path) {
    failure = {FailureKind::Failed, kNotOpenedForReading};
    return nullptr;
  }
  return begin_replacement_of(std::move(held_), failure);
}

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace veko
