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

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
#include <utility>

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
// handler: its directory, its name there, empty when there is none, and
// the file it names.
int g_pending_directory = -1;
char g_pending_name[NAME_MAX + 1];
struct stat g_pending_file;

void remember_pending_replacement(int directory, const std::string& name,
                                  const struct stat& st) {
  g_pending_directory = directory;
  g_pending_file = st;
  name.copy(g_pending_name, sizeof g_pending_name - 1);
  g_pending_name[std::min(name.size(), sizeof g_pending_name - 1)] = '\0';
}

void forget_pending_replacement() { g_pending_name[0] = '\0'; }

// The user the run acts as, which it never changes: asked once.
uid_t effective_user() {
  static const uid_t user = ::geteuid();
  return user;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` from `directory` if it leads to `file`, and to no other:
// a name that someone gave another file is left alone. Safe to call from
// a signal handler.
void remove_if_same(int directory, const char* name, const struct stat& file) {
  struct stat st;
  if (::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_file(st, file))
    ::unlinkat(directory, name, 0);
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

constexpr char kLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 6;
// What every temporary file name has after the target's name, so that no
// other file is taken for one.
constexpr std::string_view kTemporaryMark = ".veko-";

// Makes `name` a temporary file name for `target` that cannot be guessed
// and says whose it is: a dot, the target's name, ".veko-" and six random
// letters or digits. Returns false with errno set if there is no
// randomness to be had.
bool temporary_name(const std::string& target, std::string& name) {
  unsigned char random[kRandomLetters];
  if (::getentropy(random, sizeof random) != 0) return false;
  name = "." + target;
  name += kTemporaryMark;
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return true;
}

// Whether `name` is a temporary file name that temporary_name() could give
// for `target`.
bool is_temporary_name(std::string_view name, const std::string& target) {
  const std::size_t prefix = 1 + target.size() + kTemporaryMark.size();
  if (name.size() != prefix + kRandomLetters || name[0] != '.' ||
      name.substr(1, target.size()) != target ||
      name.substr(1 + target.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix),
                     name.end(), [](char c) {
                       return std::memchr(kLetters, c, sizeof kLetters - 1) !=
                              nullptr;
                     });
}

// Removes the temporary files for `file` that runs ended by force left in
// its directory: regular files of one link that belong to the running
// user, whose lock can be taken, so that no live run writes them. A name
// is removed only while it leads to the file whose lock was taken; no
// other file is opened but for reading.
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
        seen.st_uid != effective_user())
      continue;
    const int fd =
        ::openat(file.directory, entry->d_name,
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    if (::fstat(fd, &opened) == 0 && same_file(opened, seen) &&
        opened.st_nlink == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      remove_if_same(file.directory, entry->d_name, opened);
    ::close(fd);
  }
  ::closedir(dir);
}

// Creates the new file in `file`'s directory, readable and writable by
// its owner only, and locks it. Where the file system allows, it has no
// name until it is complete, so that nothing is left behind whatever ends
// the run and nobody else can reach it; `name` is then empty. Elsewhere it
// gets a name that cannot be guessed. Returns the file, with its status
// in `st`, or -1 with errno set.
int create_temporary(const HeldFile& file, std::string& name, struct stat& st) {
  name.clear();
  // The name is given through /proc, so without it the file is named now.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::openat(file.directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      if (::fstat(fd, &st) == 0) return fd;
      const int failure = errno;
      ::close(fd);
      errno = failure;
      return -1;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  // A named file is removed by the handler of a signal that ends the run.
  handle_ending_signals();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate;
    if (!temporary_name(file.name, candidate)) return -1;
    SignalBlock block;
    const int fd = ::openat(file.directory, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      if (::fstat(fd, &st) != 0) {
        const int failure = errno;
        ::unlinkat(file.directory, candidate.c_str(), 0);
        ::close(fd);
        errno = failure;
        return -1;
      }
      remember_pending_replacement(file.directory, candidate, st);
      name = std::move(candidate);
      // Without the lock a stale file; no other run takes one that is new.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The reason that the flags of `fd`, the tagline file or its directory,
// forbid replacing the file; null if none do, or if the file system has
// no such flags. An immutable file or directory, or an append-only one,
// keeps its names as they are, and a new file made in an append-only
// directory could never be removed.
const char* forbidding_flags(int fd, bool directory) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
  if ((flags & FS_IMMUTABLE_FL) != 0)
    return directory ? "the file's directory is immutable (chattr +i)"
                     : "the file is immutable (chattr +i)";
  if ((flags & FS_APPEND_FL) != 0)
    return directory ? "the file's directory is append-only (chattr +a)"
                     : "the file is append-only (chattr +a)";
  return nullptr;
}

// Reads the names of `fd`'s extended attributes into `names`, each ended
// by a zero byte. A file system without them has none. Returns false with
// errno set on failure.
bool list_attributes(int fd, std::string& names) {
  // Most files have few attributes or none, so that one call finds them.
  names.resize(256);
  for (;;) {
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return true;
    }
    ssize_t size = -1;
    if (errno == ERANGE) size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names.clear();
      return errno == ENOTSUP;
    }
    names.resize(std::max(static_cast<std::size_t>(size), 2 * names.size()));
  }
}

// Reads the value of `fd`'s extended attribute `name` into `value`.
// Returns false with errno set on failure; ENODATA if it has none.
bool read_attribute(int fd, const char* name, std::string& value) {
  for (;;) {
    ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    size = ::fgetxattr(fd, name, value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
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

// Sets `failure` to `what`, a colon and the reason for errno; returns
// false.
bool fail_with(Failure& failure, const std::string& what) {
  failure = {FailureKind::Failed, what + ": " + system_error_text(errno)};
  return false;
}

// The extended attribute that holds a program's capabilities, which a
// write to the file takes away.
constexpr char kCapabilities[] = "security.capability";

// Gives `to` the value of `from`'s extended attribute `name`, unless it
// has it already; one that `from` has not is left alone. Sets `changed`
// if `to` is given it. Returns false with the reason in `failure` if it
// cannot be copied.
bool copy_attribute(int from, int to, const char* name, bool& changed,
                    Failure& failure) {
  std::string value;
  std::string had;
  if (!read_attribute(from, name, value)) {
    if (errno == ENODATA) return true;
    return fail_with(failure, std::string("the file's extended attribute ") +
                                  name + " cannot be read");
  }
  if (read_attribute(to, name, had) && had == value) return true;
  if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0)
    return fail_with(failure, std::string("the file's extended attribute ") +
                                  name + " cannot be copied");
  changed = true;
  return true;
}

// Gives `to` exactly the extended attributes of `from`: its ACL, security
// label and capabilities among them. Those that `to` has and `from` has
// not, such as an ACL from the directory's default ACL, go first. An
// attribute listed but gone when it is read or removed counts as absent,
// as where a file system lists one ACL under two names. One that `to`
// already has is not set again; the system's own go before the others,
// so that an ACL is set as an ACL. Sets `changed` if `to`'s attributes
// are changed, and `capabilities` if `from` lists capabilities. Returns
// false with the reason in `failure` if any cannot be copied.
bool copy_attributes(int from, int to, bool& changed, bool& capabilities,
                     Failure& failure) {
  std::string wanted;
  std::string present;
  if (!list_attributes(from, wanted))
    return fail_with(failure,
                     "the file's extended attributes cannot be listed");
  if (!list_attributes(to, present))
    return fail_with(failure,
                     "the new file's extended attributes cannot be listed");
  for (std::size_t at = 0; at < present.size();
       at = present.find('\0', at) + 1) {
    const char* name = present.c_str() + at;
    if (has_attribute(wanted, name)) continue;
    if (::fremovexattr(to, name) == 0)
      changed = true;
    else if (errno != ENODATA)
      return fail_with(
          failure, std::string("the new file's extended attribute ") + name +
                       " cannot be removed");
  }
  capabilities = has_attribute(wanted, kCapabilities);
  for (const bool system : {true, false}) {
    for (std::size_t at = 0; at < wanted.size();
         at = wanted.find('\0', at) + 1) {
      const char* name = wanted.c_str() + at;
      if ((std::strncmp(name, "system.", 7) == 0) == system &&
          !copy_attribute(from, to, name, changed, failure))
        return false;
    }
  }
  return true;
}

// The owner, group and permission bits the new file is to end with.
struct Wanted {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Whether a call to change a mode or owner failed because the file system
// keeps none: every file there has what it gives them, the original too.
bool not_kept_here(int failure) {
  return failure == ENOSYS || failure == EOPNOTSUPP;
}

// Gives `fd`, whose status is `made`, the permission bits `mode` unless
// it has them. Returns false with the reason in `failure`.
bool keep_mode(int fd, const struct stat& made, mode_t mode, Failure& failure) {
  if ((made.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 &&
      !not_kept_here(errno)) {
    const int code = errno;
    char text[8];
    (void)std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    errno = code;
    return fail_with(
        failure, std::string("the file's mode ") + text + " cannot be kept");
  }
  return true;
}

// Gives `to`, whose status is `made`, the owner and group in `wanted`,
// the extended attributes of `from`, and the mode in `wanted`, in that
// order: a new owner clears the set-id bits and the capabilities, and an
// ACL sets the group bits. What `to` already has is not set again.
// Sets `capabilities` if `from` has capabilities. Returns false with the
// reason in `failure`.
bool make_like(int from, int to, const Wanted& wanted, const struct stat& made,
               bool& capabilities, Failure& failure) {
  if ((made.st_uid != wanted.uid || made.st_gid != wanted.gid) &&
      ::fchown(to, wanted.uid, wanted.gid) != 0 && !not_kept_here(errno))
    return fail_with(failure, "the file's owner cannot be kept");
  bool changed = false;
  if (!copy_attributes(from, to, changed, capabilities, failure)) return false;
  // Only an attribute, an ACL, can have changed the mode since `made`.
  struct stat now = made;
  if (changed && ::fstat(to, &now) != 0)
    return fail_with(failure, "the new file cannot be looked at");
  return keep_mode(to, now, wanted.mode, failure);
}

// Gives the new file `fd` the group of `original` where the user may.
// Where the user may not, and the file system keeps groups, the new file
// stays in the user's group, or the set-group-ID directory's, unless that
// would let in others than the original does: its group bits differ from
// its bits for others (a group may be shut out of what others may do), or
// it is set-group-ID. `wanted` then has the group the new file keeps.
// `made` is the new file's status, and has its group once given. Returns
// false with the reason in `failure`.
bool keep_group(int fd, struct stat& made, const struct stat& original,
                Wanted& wanted, Failure& failure) {
  if (made.st_gid == original.st_gid) return true;
  if (::fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0) {
    made.st_gid = original.st_gid;
    return true;
  }
  if (errno != EPERM && !not_kept_here(errno))
    return fail_with(failure, "the file's group cannot be kept");
  const mode_t group = (original.st_mode >> 3) & 07;
  const mode_t others = original.st_mode & 07;
  if (errno == EPERM &&
      (group != others || (original.st_mode & S_ISGID) != 0)) {
    failure = {FailureKind::Failed,
               "The file's group is not one of the user's"};
    return false;
  }
  wanted.gid = made.st_gid;
  return true;
}

class PosixReplacement : public FileReplacement {
 public:
  // `temp` is the new file's name, empty while it has none; `made` is its
  // status.
  PosixReplacement(std::unique_ptr<HeldFile> original, int fd, std::string temp,
                   const struct stat& made)
      : original_(std::move(original)),
        fd_(fd),
        temp_(std::move(temp)),
        wanted_{original_->st.st_uid, original_->st.st_gid,
                static_cast<mode_t>(original_->st.st_mode & 07777)},
        made_(made) {}

  ~PosixReplacement() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) {
      SignalBlock block;
      remove_temporary();
    }
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    const int code = write_all(fd_, pieces);
    if (code != 0) failure = system_failure(code);
    return code == 0;
  }

  // Gives the new file the original's group, where it may have it, and
  // makes it like the original. Returns false with the reason in `failure`.
  bool make_like_original(Failure& failure) {
    return keep_group(fd_, made_, original_->st, wanted_, failure) &&
           make_like(original_->fd, fd_, wanted_, made_, capabilities_,
                     failure);
  }

  bool commit(Failure& failure) override {
    // The new file as written, before another user may write it too.
    if (::fstat(fd_, &made_) != 0) return fail(failure);
    // A write clears the set-id bits and the capabilities, so those are
    // given back after the last one. A new file that goes to another user
    // is made like the original only now, so that it is the running user's
    // while it is written.
    bool given_back = true;
    if (stays_own()) {
      bool changed = false;
      given_back =
          (!capabilities_ || copy_attribute(original_->fd, fd_, kCapabilities,
                                            changed, failure)) &&
          keep_mode(fd_, made_, wanted_.mode, failure);
    } else {
      given_back =
          make_like(original_->fd, fd_, wanted_, made_, capabilities_, failure);
    }
    if (!given_back) return false;
    if (::fsync(fd_) != 0) return fail(failure);
    // The new file's lock outlives the close that reports a failed write,
    // so that a run that finds the new file under the name waits until
    // this one has looked at it there. An unnamed file is given its name
    // through the same second descriptor, after that close, so that a
    // signal that ends the run until then leaves nothing behind.
    const Descriptor locked(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (locked.fd < 0 || ::close(std::exchange(fd_, -1)) != 0)
      return fail(failure);
    const int directory = original_->directory;
    const char* name = original_->name.c_str();
    // From the name given to the rename no ending signal is taken, so none
    // can leave the new file behind under its temporary name.
    {
      SignalBlock block;
      if (temp_.empty() && !give_name(locked.fd, failure)) return false;
      // The last look before the rename, at both names. Only a writer that
      // does not take the lock can still come between them, in the time of
      // one call.
      if (!unchanged() || !is_made(temp_.c_str())) {
        remove_temporary();
        failure = {FailureKind::Changed, {}};
        return false;
      }
      if (::renameat(directory, temp_.c_str(), directory, name) != 0) {
        failure = system_failure(errno);
        remove_temporary();
        return false;
      }
      committed_ = true;
      forget_pending_replacement();
    }
    // The rename is done; making it durable is all that is left, and a
    // directory that cannot be synced leaves the file no less complete.
    ::fsync(directory);
    // Whoever could replace or rewrite the new file in the last moment
    // before the rename has put their own content in place of the run's.
    if (is_made(name)) return true;
    failure = {FailureKind::Changed, {}};
    return false;
  }

 private:
  // Sets `failure` to the reason for errno; returns false.
  static bool fail(Failure& failure) {
    failure = system_failure(errno);
    return false;
  }

  // Links the unnamed new file open on `fd`, whose status `made_` holds,
  // into the directory under a temporary name; the ending signals must be
  // blocked.
  bool give_name(int fd, Failure& failure) {
    char path[32];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name;
      if (!temporary_name(original_->name, name)) break;
      if (::linkat(AT_FDCWD, path, original_->directory, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        remember_pending_replacement(original_->directory, name, made_);
        temp_ = std::move(name);
        return true;
      }
      if (errno != EEXIST) break;
    }
    return fail(failure);
  }

  // Removes the new file's name, if it has one and still leads to the new
  // file; the ending signals must be blocked.
  void remove_temporary() {
    if (temp_.empty()) return;
    remove_if_same(original_->directory, temp_.c_str(), made_);
    forget_pending_replacement();
    temp_.clear();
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

  // Whether `name` leads to the new file as the run left it: the same
  // file, of the size it had when it was complete. Its time of last
  // modification is looked at only on a file given to another user, who
  // may write it in place: a file system in user space may give the file
  // the time of its last close only later.
  bool is_made(const char* name) const {
    struct stat named;
    return ::fstatat(original_->directory, name, &named, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           same_file(named, made_) && named.st_size == made_.st_size &&
           (stays_own() || same_time(named.st_mtim, made_.st_mtim));
  }

  // Whether the new file stays the running user's: it was then made like
  // the original before it was written, and nobody else can write it.
  bool stays_own() const { return wanted_.uid == effective_user(); }

  std::unique_ptr<HeldFile> original_;
  int fd_;
  std::string temp_;
  Wanted wanted_;
  struct stat made_;           // the new file when made, and once complete
  bool capabilities_ = false;  // the original has capabilities
  bool committed_ = false;
};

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

// The most symbolic links a path may pass through, as the kernel allows.
constexpr int kMostLinks = 40;

// Where a path ends: the directory that holds its last entry, open only
// as a place to look in, the entry's name there and what the entry is.
struct PathEnd {
  Descriptor directory{-1};
  std::string name;
  struct stat st = {};
};

// Puts `path` in front of `rest`, the part of a path still to be followed
// from `directory`; a path that starts at the root moves `directory` there.
// Returns 0, or the errno of the failure.
int go_on_with(std::string_view path, Descriptor& directory,
               std::string& rest) {
  if (path.empty()) return ENOENT;
  rest.insert(0, path);
  if (path.front() == '/') {
    directory.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.fd < 0) return errno;
  }
  return 0;
}

// Takes the first name off the path `rest`. A path that ends in a slash
// names the directory before it, so its last name is ".".
std::string next_name(std::string& rest) {
  const std::size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) {
    rest.clear();
    return ".";
  }
  const std::size_t end = rest.find('/', start);
  std::string name = rest.substr(start, end - start);
  rest.erase(0, end);
  return name;
}

// Follows `link`, the `count`th symbolic link on a path, whose status is
// `st`, found in `directory`: puts its target in front of `rest`. A link
// is followed only if it is not another user's link in a directory that
// is sticky and writable by all and that user does not own, as the
// kernel's protection of such links has it; and only if its owner is
// root, the running user or `stranger`, the owner of the other links of
// another user on the path, who must own the file at its end. Returns 0,
// or the errno of the refusal or failure.
int follow(Descriptor& directory, int link, const struct stat& st, int count,
           uid_t& stranger, std::string& rest) {
  if (count > kMostLinks) return ELOOP;
  const uid_t me = effective_user();
  struct stat holder;
  if (::fstat(directory.fd, &holder) != 0) return errno;
  if ((holder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) &&
      st.st_uid != me && st.st_uid != holder.st_uid)
    return EACCES;
  if (st.st_uid != 0 && st.st_uid != me) {
    if (stranger != me && stranger != st.st_uid) return EACCES;
    stranger = st.st_uid;
  }
  char target[PATH_MAX];
  const ssize_t size = ::readlinkat(link, "", target, sizeof target);
  if (size < 0) return errno;
  if (static_cast<std::size_t>(size) == sizeof target) return ENAMETOOLONG;
  return go_on_with(std::string_view(target, static_cast<std::size_t>(size)),
                    directory, rest);
}

// Follows `path` from the directory `here` one name at a time, each name
// looked at without following it, and a symbolic link followed only as
// follow() allows. Returns true with where the path ends in `end`; false
// with `failure` NotFound if a name on the way is missing, Changed if a
// name was there but its file was gone once opened, else Failed with the
// reason, "Permission denied" for a link that is not followed.
bool resolve(int here, const std::string& path, PathEnd& end,
             Failure& failure) {
  const uid_t me = effective_user();
  uid_t stranger = me;
  int links = 0;
  Descriptor directory(::fcntl(here, F_DUPFD_CLOEXEC, 0));
  std::string rest;
  int code = directory.fd < 0 ? errno : go_on_with(path, directory, rest);
  while (code == 0) {
    std::string name = next_name(rest);
    Descriptor entry(
        ::openat(directory.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (entry.fd < 0) {
      code = errno;
    } else if (::fstat(entry.fd, &st) != 0) {
      // A network file system may no longer find a file that another run
      // has just replaced: it is looked up again.
      if (errno == ENOENT) {
        failure = {FailureKind::Changed, {}};
        return false;
      }
      code = errno;
    } else if (S_ISLNK(st.st_mode)) {
      code = follow(directory, entry.fd, st, ++links, stranger, rest);
    } else if (!rest.empty()) {
      if (S_ISDIR(st.st_mode))
        directory.reset(entry.release());
      else
        code = ENOTDIR;
    } else if (stranger != me && st.st_uid != stranger) {
      code = EACCES;
    } else {
      end.directory.reset(directory.release());
      end.name = std::move(name);
      end.st = st;
      return true;
    }
  }
  failure = code == ENOENT ? Failure{FailureKind::NotFound, {}}
                           : system_failure(code);
  return false;
}

// Opens the file that `path` leads to from `here` for reading into
// `held`, with the directory that holds it and its name there. Returns
// true with the file in `held`; or, for something there that is not a
// regular file, true with `refused` refusing to be read and nothing
// opened, since opening a device or a named pipe can have effects of its
// own. Returns false with `failure` Changed if the name led to another
// file by the time it was opened, else NotFound or Failed.
bool open_file(int here, const std::string& path, HeldFile& held,
               std::unique_ptr<ReadFile>& refused, Failure& failure) {
  PathEnd end;
  if (!resolve(here, path, end, failure)) return false;
  if (S_ISDIR(end.st.st_mode)) {
    refused = make_refused_read_file(system_failure(EISDIR));
    return true;
  }
  if (!S_ISREG(end.st.st_mode)) {
    refused = make_refused_read_file({FailureKind::Failed, kNotRegularFile});
    return true;
  }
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
    const int code = errno;
    failure = code == ENOENT ? Failure{FailureKind::NotFound, {}}
                             : system_failure(code);
    return false;
  }
  held.name = std::move(end.name);
  return true;
}

// Takes the lock of `held`'s file without waiting, and checks that the
// file still has its name. Returns true with the file's status once
// locked in `held`; false with `failure` Busy if another run holds the
// lock, Changed if the name leads elsewhere, else Failed.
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
  return true;
}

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
      file = std::make_unique<PosixReadFile>(
          held->fd, static_cast<std::size_t>(held->st.st_size));
      held_ = std::move(held);
      return true;
    }
    if ((failure.kind != FailureKind::Busy &&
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
  if (!held_ || held_->opened_as != path || held_->directory < 0) {
    failure = {FailureKind::Failed, kNotOpenedForReading};
    return nullptr;
  }
  std::unique_ptr<HeldFile> held = std::move(held_);
  const struct stat& st = held->st;
  // A rename would silently split the file from its other names.
  if (st.st_nlink > 1) {
    failure = {FailureKind::Failed, kMoreThanOneLink};
    return nullptr;
  }
  // The new file must belong to the file's owner, and only root can give
  // a file away.
  const bool own = st.st_uid == effective_user();
  if (!own && effective_user() != 0) {
    failure = {FailureKind::Failed, "The file belongs to another user"};
    return nullptr;
  }
  // Nothing is made in a directory, or renamed over a file, whose flags
  // forbid it.
  for (const bool directory : {false, true}) {
    if (const char* why = forbidding_flags(
            directory ? held->directory : held->fd, directory)) {
      failure = {FailureKind::Failed, why};
      return nullptr;
    }
  }
  // A file its owner made read-only stays as it is, as it would if it were
  // rewritten in place.
  const char* name = held->name.c_str();
  if (::faccessat(held->directory, name, W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno != EINVAL ||
       ::faccessat(held->directory, name, W_OK, AT_EACCESS) != 0)) {
    failure = system_failure(errno);
    return nullptr;
  }

  remove_stale_temporaries(*held);
  std::string temp;
  struct stat made;
  const int fd = create_temporary(*held, temp, made);
  if (fd < 0) {
    failure = system_failure(errno);
    return nullptr;
  }
  auto replacement = std::make_unique<PosixReplacement>(std::move(held), fd,
                                                        std::move(temp), made);
  // A new file that is to go to another user stays the running user's
  // until it is complete. One of the user's own is made like the original
  // now, so that what cannot be kept refuses the run before anything is
  // written; it is made so again once written.
  if (own && !replacement->make_like_original(failure)) return nullptr;
  return replacement;
}

}  // namespace

void remove_pending_replacement() {
  if (g_pending_name[0] != '\0')
    remove_if_same(g_pending_directory, g_pending_name, g_pending_file);
}

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace veko
