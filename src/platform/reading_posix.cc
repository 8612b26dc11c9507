// The tagline file opened for reading, only if it is a regular file, and
// locked; and read through the descriptor that holds the lock.

#include "platform/reading_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "platform/path_walk_posix.h"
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

// The file that refuses to be read in place of what `st` says is there,
// if that is not a regular file; null if it is one.
std::unique_ptr<ReadFile> refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode))
    return make_refused_read_file(system_failure(EISDIR));
  if (!S_ISREG(st.st_mode))
    return make_refused_read_file({FailureKind::Failed, kNotRegularFile});
  return nullptr;
}

// Takes a read lease on `held`'s file, where the file system has leases:
// it cannot be had while any program has the file open for writing, and
// every later open for writing or truncation breaks it, which the
// replacement looks at. The break is told by a signal that is ignored
// unless caught, not by SIGIO, which would end the run. Returns false with
// `failure` InUse if a program has the file open for writing.
bool take_lease(HeldFile& held, Failure& failure) {
  if (::fcntl(held.fd, F_SETSIG, SIGURG) == 0 &&
      ::fcntl(held.fd, F_SETLEASE, F_RDLCK) == 0) {
    held.leased = true;
    return true;
  }
  // Elsewhere, as on network file systems and in user space, or for a file
  // that needs a right the user lacks, the checks before and after the
  // rename are all there is.
  if (errno != EAGAIN) return true;
  failure = {FailureKind::InUse, {}};
  return false;
}

}  // namespace

bool open_file(int here, const std::string& path, HeldFile& held,
               std::unique_ptr<ReadFile>& refused, Failure& failure) {
  PathEnd end;
  if (!resolve(here, path, end, failure)) return false;
  refused = refusal(end.st);
  if (refused) return true;
  held.fd = ::openat(end.directory.fd, end.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A name that has become a link, or has gone, or leads to another file,
  // is looked up again; so is a file that a network file system no longer
  // finds once another run has renamed its new file over it.
  struct stat opened;
  if (held.fd < 0 || ::fstat(held.fd, &opened) != 0) {
    const int code = errno;
    failure = code == ELOOP || code == ENOENT
                  ? Failure{FailureKind::Changed, {}}
                  : system_failure(code);
    return false;
  }
  if (!same_file(opened, end.st)) {
    failure = {FailureKind::Changed, {}};
    return false;
  }
  // Of the flags it was opened with, F_SETFL changes only O_NONBLOCK.
  ::fcntl(held.fd, F_SETFL, 0);
  // The directory is synced once the file is replaced, so it is opened
  // for reading, not only as a place.
  held.directory =
      ::openat(end.directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held.directory < 0) {
    failure = missing_or_failed(errno);
    return false;
  }
  held.name = std::move(end.name);
  return true;
}

bool lock(HeldFile& held, Failure& failure) {
  // A file system without locks leaves the check before the rename to
  // catch another run.
  if (::flock(held.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    failure = {FailureKind::Busy, {}};
    return false;
  }
  // What the file is like once locked is what the check before the rename
  // compares with.
  if (::fstat(held.fd, &held.st) != 0) {
    const int code = errno;
    failure = code == ENOENT ? Failure{FailureKind::Changed, {}}
                             : system_failure(code);
    return false;
  }
  // The run before may have renamed its new file in while this one waited,
  // leaving this lock on a file that has no name any more.
  struct stat named;
  if (::fstatat(held.directory, held.name.c_str(), &named,
                AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(named, held.st)) {
    failure = {FailureKind::Changed, {}};
    return false;
  }
  return take_lease(held, failure);
}

std::unique_ptr<ReadFile> make_read_file(int fd, std::size_t size) {
  return std::make_unique<PosixReadFile>(fd, size);
}

}  // namespace veko
