// The tagline file as the file system holds it while a run reads and
// replaces it, the descriptors it is held through, and the comparisons of
// a file's status that tell whether a name still leads to the same file.
#ifndef VEKO_PLATFORM_HELD_FILE_LINUX_H_
#define VEKO_PLATFORM_HELD_FILE_LINUX_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <utility>

#include "platform/file_system_core.h"

namespace veko {

// The user the run acts as, which it never changes: asked once.
inline uid_t effective_user() {
  static const uid_t user = ::geteuid();
  return user;
}

// Whether `a` and `b` are the status of the same file.
inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `a` and `b` are the same time.
inline bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(Descriptor&& other) noexcept : fd(other.release()) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // Closes the descriptor held, if any, and holds `descriptor` instead.
  void reset(int descriptor) {
    if (fd >= 0) ::close(fd);
    fd = descriptor;
  }

  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd, -1); }

  int fd;
};

// The tagline file as it was opened: the descriptor it is read through,
// which holds the lock, and the directory and name under which it was
// found when the lock was taken.
struct LinuxHeldFile : HeldFile {
  // The directory is let go of after the file.
  Descriptor directory{-1};
  Descriptor file{-1};
  std::string name;     // in `directory`
  struct stat st = {};  // once locked
  // Whether `file` holds a read lease on the file, which any open of it for
  // writing, or truncation, breaks.
  bool leased = false;
};

// Whether the read lease of `held`, if it has one, is unbroken: no program
// has opened the file for writing, or truncated it, since it was taken.
inline bool lease_unbroken(const LinuxHeldFile& held) {
  return !held.leased || ::fcntl(held.file.fd, F_GETLEASE) == F_RDLCK;
}

}  // namespace veko

#endif  // VEKO_PLATFORM_HELD_FILE_LINUX_H_
