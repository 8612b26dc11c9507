// The file system of a Unix system. The tagline file is read through one
// descriptor, locked so that runs take turns, and kept open until the run
// is over. A replacement is written to a new file in the directory that
// holds the tagline file and renamed over it once it is complete and on
// disk, and only if the name still leads to the very file that was read
// and that file is unchanged; so the tagline file is at every moment
// either the old or the complete new content, and another program's edit
// is never overwritten. Every name is looked up relative to a directory
// opened once, so that no directory renamed or replaced during the run
// can redirect the write-back.

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/ending_signals_posix.h"
#include "platform/file_system.h"
#include "platform/system_io_posix.h"

namespace veko {
namespace {

// How long a run waits for another run to let go of the file: this many
// tries, this far apart.
constexpr int kLockTries = 500;
constexpr long kLockPollNanoseconds = 10'000'000;

// The temporary file of the replacement in progress, for the signal
// handler: its directory and its name there, empty when there is none.
int g_pending_directory = -1;
char g_pending_name[NAME_MAX + 1];

void remember_pending_replacement(int directory, const std::string& name) {
  g_pending_directory = directory;
  name.copy(g_pending_name, sizeof g_pending_name - 1);
  g_pending_name[std::min(name.size(), sizeof g_pending_name - 1)] = '\0';
}

void forget_pending_replacement() { g_pending_name[0] = '\0'; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Blocks the signals that end the program while a temporary file gets
// its name, loses it or is renamed, so that the signal handler always
// knows its name.
class SignalBlock {
 public:
  SignalBlock() {
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// Closes a descriptor when it goes.
struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd;
};

// The tagline file as it was opened: the descriptor it is read through,
// which holds the lock, and the directory and name under which it was
// found when the lock was taken.
struct HeldFile {
  HeldFile() = default;
  ~HeldFile() {
    if (fd >= 0) ::close(fd);
    if (directory >= 0) ::close(directory);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  int fd = -1;
  int directory = -1;
  std::string name;       // in `directory`
  std::string opened_as;  // the name it was opened by
  struct stat st = {};    // once locked
};

class PosixReadFile : public ReadFile {
 public:
  PosixReadFile(int fd, std::size_t size) : fd_(fd), size_(size) {}

  long read(char* buffer, std::size_t size, std::string& error) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        error = system_error_text(errno);
        return -1;
      }
    }
  }

  std::size_t size_hint() const override { return size_; }

 private:
  int fd_;  // the file system's
  std::size_t size_;
};

constexpr char kLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 8;

// Makes `name` a temporary file name for `target` that cannot be guessed:
// a dot, the target's name, a dot and eight random letters or digits.
// Returns false with errno set if there is no randomness to be had.
bool temporary_name(const std::string& target, std::string& name) {
  unsigned char random[kRandomLetters];
  if (::getentropy(random, sizeof random) != 0) return false;
  name = "." + target + ".";
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return true;
}

// Whether `name` is a temporary file name that temporary_name() could give
// for `target`.
bool is_temporary_name(std::string_view name, const std::string& target) {
  const std::size_t prefix = target.size() + 2;
  if (name.size() != prefix + kRandomLetters || name[0] != '.' ||
      name.substr(1, target.size()) != target || name[prefix - 1] != '.')
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix),
                     name.end(), [](char c) {
                       return std::memchr(kLetters, c, sizeof kLetters - 1) !=
                              nullptr;
                     });
}

// Removes the temporary files for `file` that runs ended by force left in
// its directory: regular files of one link, ours or the tagline file's
// owner's, whose lock can be taken, so that no live run writes them. A
// name is removed only while it leads to the file whose lock was taken.
void remove_stale_temporaries(const HeldFile& file) {
  const int listing =
      ::openat(file.directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_temporary_name(entry->d_name, file.name)) continue;
    struct stat seen;
    if (::fstatat(file.directory, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !S_ISREG(seen.st_mode) || seen.st_nlink != 1 ||
        (seen.st_uid != ::geteuid() && seen.st_uid != file.st.st_uid))
      continue;
    const int fd =
        ::openat(file.directory, entry->d_name,
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    struct stat again;
    if (::fstat(fd, &opened) == 0 && same_file(opened, seen) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(file.directory, entry->d_name, &again, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        same_file(again, opened))
      ::unlinkat(file.directory, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

// Creates the new file in `file`'s directory, readable and writable by
// its owner only, and locks it. Where the file system allows, it has no
// name until it is complete, so that nothing is left behind whatever ends
// the run; `name` is then empty. Elsewhere it gets a name that cannot be
// guessed. Returns the file, or -1 with errno set.
int create_temporary(const HeldFile& file, std::string& name) {
  name.clear();
  // The name is given through /proc, so without it the file is named now.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::openat(file.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate;
    if (!temporary_name(file.name, candidate)) return -1;
    SignalBlock block;
    const int fd = ::openat(file.directory, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      remember_pending_replacement(file.directory, candidate);
      name = std::move(candidate);
      // Without the lock a stale file; no other run takes one that is new.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Reads the names of `fd`'s extended attributes into `names`, each ended
// by a zero byte. A file system without them has none. Returns false with
// errno set on failure.
bool list_attributes(int fd, std::string& names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Whether the zero-ended `name` is among `names`.
bool has_attribute(const std::string& names, const char* name) {
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    if (std::strcmp(names.c_str() + at, name) == 0) return true;
  }
  return false;
}

// Gives `to` exactly the extended attributes of `from`: its ACL and
// security label among them. Those that `to` got from its directory, such
// as a default ACL, go first. Returns false with errno set if any of them
// cannot be copied.
bool copy_attributes(int from, int to) {
  std::string wanted;
  std::string present;
  if (!list_attributes(from, wanted) || !list_attributes(to, present))
    return false;
  for (std::size_t at = 0; at < present.size();
       at = present.find('\0', at) + 1) {
    const char* name = present.c_str() + at;
    if (!has_attribute(wanted, name) && ::fremovexattr(to, name) != 0)
      return false;
  }
  std::string value;
  for (std::size_t at = 0; at < wanted.size(); at = wanted.find('\0', at) + 1) {
    const char* name = wanted.c_str() + at;
    ssize_t size;
    for (;;) {
      size = ::fgetxattr(from, name, nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      size = ::fgetxattr(from, name, value.data(), value.size());
      if (size >= 0) break;
      if (errno != ERANGE) return false;
    }
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size),
                    0) != 0)
      return false;
  }
  return true;
}

class PosixReplacement : public FileReplacement {
 public:
  // `temp` is the new file's name, empty while it has none.
  PosixReplacement(std::unique_ptr<HeldFile> original, int fd, std::string temp)
      : original_(std::move(original)), fd_(fd), temp_(std::move(temp)) {}

  ~PosixReplacement() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) {
      SignalBlock block;
      ::unlinkat(original_->directory, temp_.c_str(), 0);
      forget_pending_replacement();
    }
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  bool write(std::span<const std::string_view> pieces,
             std::string& error) override {
    const int failure = write_all(fd_, pieces);
    if (failure != 0) error = system_error_text(failure);
    return failure == 0;
  }

  CommitStatus commit(std::string& error) override {
    if (::fsync(fd_) != 0) {
      error = system_error_text(errno);
      return CommitStatus::Failed;
    }
    if (temp_.empty() && !give_name(error)) return CommitStatus::Failed;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error = system_error_text(errno);
      return CommitStatus::Failed;
    }
    {
      SignalBlock block;
      // The last look before the rename: nothing but another rename can
      // come between them.
      if (!unchanged()) return CommitStatus::Changed;
      if (::renameat(original_->directory, temp_.c_str(), original_->directory,
                     original_->name.c_str()) != 0) {
        error = system_error_text(errno);
        return CommitStatus::Failed;
      }
      committed_ = true;
      forget_pending_replacement();
    }
    // The rename is done; making it durable is all that is left, and a
    // directory that cannot be synced leaves the file no less complete.
    ::fsync(original_->directory);
    return CommitStatus::Committed;
  }

 private:
  // Links the unnamed new file into the directory under a temporary name.
  bool give_name(std::string& error) {
    char path[32];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name;
      if (!temporary_name(original_->name, name)) break;
      SignalBlock block;
      if (::linkat(AT_FDCWD, path, original_->directory, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        remember_pending_replacement(original_->directory, name);
        temp_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) break;
    }
    error = system_error_text(errno);
    return false;
  }

  // Whether the original's name still leads to the file that was read,
  // and that file's size and times are those it had when it was locked.
  bool unchanged() const {
    const struct stat& then = original_->st;
    struct stat named;
    struct stat now;
    return ::fstatat(original_->directory, original_->name.c_str(), &named,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, then) && ::fstat(original_->fd, &now) == 0 &&
           now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim) &&
           same_time(now.st_ctim, then.st_ctim);
  }

  std::unique_ptr<HeldFile> original_;
  int fd_;
  std::string temp_;
  bool committed_ = false;
};

enum class Location {
  Found,    // the name leads to the file
  Moved,    // it leads to another file, or none
  Refused,  // with a reason
};

// Finds the directory and the name there of `file`, which was opened as
// `name` in `here`: `here` itself unless the name is a symbolic link. In
// a directory that is sticky and writable by all, a link of another user
// that does not own the directory is not followed, as the kernel's
// protection of such links has it where it is on.
Location locate(int here, const std::string& name, HeldFile& file,
                std::string& error) {
  struct stat at;
  if (::fstatat(here, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0)
    return Location::Moved;
  if (same_file(at, file.st)) {
    file.directory = ::fcntl(here, F_DUPFD_CLOEXEC, 0);
    if (file.directory < 0) {
      error = system_error_text(errno);
      return Location::Refused;
    }
    file.name = name;
    return Location::Found;
  }
  if (!S_ISLNK(at.st_mode)) return Location::Moved;
  struct stat dir;
  if (::fstat(here, &dir) != 0) {
    error = system_error_text(errno);
    return Location::Refused;
  }
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
      at.st_uid != ::geteuid() && at.st_uid != dir.st_uid) {
    error = system_error_text(EACCES);
    return Location::Refused;
  }
  // Where the kernel found the file; a path it no longer has does not
  // lead back to it below.
  char proc[32];
  (void)std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", file.fd);
  char path[PATH_MAX];
  const ssize_t size = ::readlink(proc, path, sizeof path);
  if (size < 0 || static_cast<std::size_t>(size) == sizeof path) {
    error = system_error_text(size < 0 ? errno : ENAMETOOLONG);
    return Location::Refused;
  }
  const std::string found(path, static_cast<std::size_t>(size));
  const std::size_t slash = found.rfind('/');
  if (slash == std::string::npos) return Location::Moved;
  const std::string directory = slash == 0 ? "/" : found.substr(0, slash);
  file.directory =
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file.directory < 0) return Location::Moved;
  file.name = found.substr(slash + 1);
  if (::fstatat(file.directory, file.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !same_file(at, file.st)) {
    ::close(file.directory);
    file.directory = -1;
    return Location::Moved;
  }
  return Location::Found;
}

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() = default;
  ~PosixFileSystem() override {
    if (here_ >= 0) ::close(here_);
  }
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  bool find(std::string_view name, std::string& found) override {
    std::string error;
    found.assign(name);
    const int here = working_directory(error);
    if (here < 0) return false;
    struct stat st;
    if (::fstatat(here, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return true;
    const int listing = ::openat(here, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return false;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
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
    return matches == 1;
  }

  OpenStatus open_for_reading(const std::string& path,
                              std::unique_ptr<ReadFile>& file,
                              std::string& error) override;

  std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, std::string& error) override;

 private:
  // The current directory, opened once. Returns -1 with the reason in
  // `error` if it cannot be opened.
  int working_directory(std::string& error) {
    if (here_ < 0) {
      here_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (here_ < 0) error = system_error_text(errno);
    }
    return here_;
  }

  int here_ = -1;
  std::unique_ptr<HeldFile> held_;
};

// A path with a directory is looked for in that directory: opens it in
// `here` into `parent`, and makes `here` that directory and `name` the
// path's last part. Returns Opened, else NotFound or Failed with the
// reason in `error`.
OpenStatus open_parent(int& here, std::string& name, Descriptor& parent,
                       std::string& error) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return OpenStatus::Opened;
  const std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  parent.fd =
      ::openat(here, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent.fd < 0) {
    error = system_error_text(errno);
    return errno == ENOENT ? OpenStatus::NotFound : OpenStatus::Failed;
  }
  here = parent.fd;
  name.erase(0, slash + 1);
  return OpenStatus::Opened;
}

// Opens `name` in `here` for reading into `held`. Returns Opened with the
// descriptor in `held`, and, for something there that is not a regular
// file, with `refused` refusing to be read; else NotFound or Failed with
// the reason in `error`.
OpenStatus open_file(int here, const std::string& name, HeldFile& held,
                     std::unique_ptr<ReadFile>& refused, std::string& error) {
  // Not blocking keeps a named pipe from stalling the open. A symbolic
  // link is followed by the kernel, under its rules for links.
  held.fd = ::openat(here, name.c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (held.fd < 0) {
    error = system_error_text(errno);
    return errno == ENOENT ? OpenStatus::NotFound : OpenStatus::Failed;
  }
  if (::fstat(held.fd, &held.st) != 0) {
    refused = make_refused_read_file(system_error_text(errno));
  } else if (S_ISDIR(held.st.st_mode)) {
    refused = make_refused_read_file(system_error_text(EISDIR));
  } else if (!S_ISREG(held.st.st_mode)) {
    refused = make_refused_read_file("Not a regular file");
  } else {
    ::fcntl(held.fd, F_SETFL, ::fcntl(held.fd, F_GETFL) & ~O_NONBLOCK);
  }
  return OpenStatus::Opened;
}

OpenStatus PosixFileSystem::open_for_reading(const std::string& path,
                                             std::unique_ptr<ReadFile>& file,
                                             std::string& error) {
  held_.reset();
  int here = working_directory(error);
  if (here < 0) return OpenStatus::Failed;
  std::string name = path;
  Descriptor parent(-1);
  if (const OpenStatus opened = open_parent(here, name, parent, error);
      opened != OpenStatus::Opened)
    return opened;
  for (int attempt = 1;; ++attempt) {
    auto held = std::make_unique<HeldFile>();
    held->opened_as = path;
    std::unique_ptr<ReadFile> refused;
    if (const OpenStatus opened = open_file(here, name, *held, refused, error);
        opened != OpenStatus::Opened)
      return opened;
    if (refused) {
      file = std::move(refused);
      held_ = std::move(held);
      return OpenStatus::Opened;
    }
    struct stat& st = held->st;

    // A file system without locks leaves the check before the rename to
    // catch another run.
    OpenStatus status = OpenStatus::Busy;
    if (::flock(held->fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
      // The run before may have renamed its new file in while this one
      // waited, leaving this lock on a file that has no name any more.
      switch (locate(here, name, *held, error)) {
        case Location::Found:
          // What the file is like once locked is what the check before the
          // rename compares with.
          if (::fstat(held->fd, &st) != 0) {
            error = system_error_text(errno);
            return OpenStatus::Failed;
          }
          file = std::make_unique<PosixReadFile>(
              held->fd, static_cast<std::size_t>(st.st_size));
          held_ = std::move(held);
          return OpenStatus::Opened;
        case Location::Refused:
          return OpenStatus::Failed;
        case Location::Moved:
          status = OpenStatus::Changed;
          break;
      }
    }
    if (attempt == kLockTries) return status;
    held.reset();
    const timespec pause = {0, kLockPollNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

std::unique_ptr<FileReplacement> PosixFileSystem::begin_replacement(
    const std::string& path, std::string& error) {
  if (!held_ || held_->opened_as != path || held_->directory < 0) {
    error = system_error_text(EBADF);
    return nullptr;
  }
  std::unique_ptr<HeldFile> held = std::move(held_);
  const struct stat& st = held->st;
  // A rename would silently split the file from its other names.
  if (st.st_nlink > 1) {
    error = "The file has more than one hard link";
    return nullptr;
  }
  // The new file must belong to the file's owner, and only root can give
  // a file away.
  if (st.st_uid != ::geteuid() && ::geteuid() != 0) {
    error = "The file belongs to another user";
    return nullptr;
  }
  // A file its owner made read-only stays as it is, as it would if it were
  // rewritten in place.
  const char* name = held->name.c_str();
  if (::faccessat(held->directory, name, W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno != EINVAL ||
       ::faccessat(held->directory, name, W_OK, AT_EACCESS) != 0)) {
    error = system_error_text(errno);
    return nullptr;
  }

  remove_stale_temporaries(*held);
  std::string temp;
  const int fd = create_temporary(*held, temp);
  if (fd < 0) {
    error = system_error_text(errno);
    return nullptr;
  }
  const int original = held->fd;
  auto replacement =
      std::make_unique<PosixReplacement>(std::move(held), fd, std::move(temp));
  // The owner first, since changing it may clear the set-id bits. Where
  // the user is not in the file's group the new file keeps the user's.
  // The mode next, and the attributes last: an ACL sets the group bits
  // from its mask, and a later change of mode would reset the mask.
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0 && st.st_uid != ::geteuid()) {
    error = system_error_text(errno);
    return nullptr;
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0 || !copy_attributes(original, fd)) {
    error = system_error_text(errno);
    return nullptr;
  }
  return replacement;
}

}  // namespace

void remove_pending_replacement() {
  if (g_pending_name[0] != '\0')
    ::unlinkat(g_pending_directory, g_pending_name, 0);
}

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace veko
