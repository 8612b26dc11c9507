// The tagline file opened for reading, only if it is a regular file, and
// locked; and read through the descriptor that holds the lock.

#include "platform/reading_linux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/path_walk_linux.h"
#include "platform/system_io_posix.h"

namespace veko {
namespace {

class PosixReadFile : public ReadFile {
 public:
  PosixReadFile(int fd, std::size_t size) : fd_(fd), size_(size) {}

  long read(char* buffer, std::size_t size, Failure& failure) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        failure = system_failure(errno);
        return -1;
      }
    }
  }

  std::size_t size_hint() const override { return size_; }

  bool skip_hole() override {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return false;
    off_t data = ::lseek(fd_, at, SEEK_DATA);
    // No data from here on: the rest of the file is a hole.
    if (data < 0 && errno == ENXIO) data = ::lseek(fd_, 0, SEEK_END);
    return data > at;
  }

 private:
  int fd_;  // the file system's
  std::size_t size_;
};

// The failure of reading what `st` says is there, if that is not a
// regular file; none if it is one.
std::optional<Failure> refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode))
    return Failure{FailureKind::Failed, kNotRegularFile};
  return std::nullopt;
}

// Takes a read lease on `held`'s file, where the file system has leases:
// it cannot be had while any program has the file open for writing, and
// every later open for writing or truncation breaks it, which the
// replacement looks at. The break is told by a signal that is ignored
// unless caught, not by SIGIO, which would end the run. Returns the
// failure InUse if a program has the file open for writing.
std::optional<Failure> take_lease(LinuxHeldFile& held) {
  if (::fcntl(held.file.fd, F_SETSIG, SIGURG) == 0 &&
      ::fcntl(held.file.fd, F_SETLEASE, F_RDLCK) == 0) {
    held.leased = true;
    return std::nullopt;
  }
  // Elsewhere, as on network file systems and in user space, or for a file
  // that needs a right the user lacks, the checks before and after the
  // rename are all there is.
  if (errno != EAGAIN) return std::nullopt;
  return Failure{FailureKind::InUse};
}

// Opens the regular file at `end` for reading into `held`, with the
// directory that holds it. Returns the failure Changed if the name led to
// another file by the time it was opened, else NotFound or Failed.
std::optional<Failure> open_file(PathEnd end, LinuxHeldFile& held) {
  held.file.reset(
      ::openat(end.directory.fd, end.name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A name that has become a link, or has gone, or leads to another file,
  // is looked up again; so is a file that a network file system no longer
  // finds once another run has renamed its new file over it.
  struct stat opened;
  if (held.file.fd < 0 || ::fstat(held.file.fd, &opened) != 0) {
    const int code = errno;
    return code == ELOOP || code == ENOENT ? Failure{FailureKind::Changed}
                                           : system_failure(code);
  }
  if (!same_file(opened, end.st)) return Failure{FailureKind::Changed};
  // Of the flags it was opened with, F_SETFL changes only O_NONBLOCK.
  ::fcntl(held.file.fd, F_SETFL, 0);
  // The directory is synced once the file is replaced, so it is opened
  // for reading, not only as a place.
  held.directory.reset(
      ::openat(end.directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (held.directory.fd < 0) return missing_or_failed(errno);
  held.name = std::move(end.name);
  return std::nullopt;
}

// Takes the lock of `held`'s file without waiting, checks that the file
// still has its name, and takes its lease. Returns the failure as
// open_and_lock() tells.
std::optional<Failure> lock(LinuxHeldFile& held) {
  // A file system without locks leaves the check before the rename to
  // catch another run.
  if (::flock(held.file.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    return Failure{FailureKind::Busy};
  // What the file is like once locked is what the check before the rename
  // compares with.
  if (::fstat(held.file.fd, &held.st) != 0) {
    const int code = errno;
    return code == ENOENT ? Failure{FailureKind::Changed}
                          : system_failure(code);
  }
  // The run before may have renamed its new file in while this one waited,
  // leaving this lock on a file that has no name any more.
  struct stat named;
  if (::fstatat(held.directory.fd, held.name.c_str(), &named,
                AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(named, held.st))
    return Failure{FailureKind::Changed};
  return take_lease(held);
}

}  // namespace

OpenTry open_and_lock(int here, const std::string& path) {
  PathEnd end = resolve(here, path);
  if (end.failure) return failed_try(std::move(*end.failure));
  if (std::optional<Failure> refused = refusal(end.st))
    return not_regular_file(std::move(*refused));
  auto held = std::make_unique<LinuxHeldFile>();
  std::optional<Failure> failure = open_file(std::move(end), *held);
  if (!failure) failure = lock(*held);
  if (failure) return failed_try(std::move(*failure));
  auto file = std::make_unique<PosixReadFile>(
      held->file.fd, static_cast<std::size_t>(held->st.st_size));
  return {std::nullopt, false, std::move(held), std::move(file)};
}

}  // namespace veko
