// The file system of a Unix system. A replacement is written to a new,
// exclusively created file beside the tagline file and renamed over it
// once it is complete and on disk, so the tagline file is at every moment
// either the old or the complete new content.

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tagfile/file_system.h"

namespace veko {
namespace {

std::string reason(int error) { return std::strerror(error); }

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

class PosixReadFile : public ReadFile {
 public:
  PosixReadFile(int fd, std::size_t size, std::string refusal)
      : fd_(fd), size_(size), refusal_(std::move(refusal)) {}
  ~PosixReadFile() override { ::close(fd_); }
  PosixReadFile(const PosixReadFile&) = delete;
  PosixReadFile& operator=(const PosixReadFile&) = delete;

  long read(char* buffer, std::size_t size, std::string& error) override {
    if (!refusal_.empty()) {
      error = refusal_;
      return -1;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) {
        error = reason(errno);
        return -1;
      }
    }
  }

  std::size_t size_hint() const override { return size_; }

 private:
  int fd_;
  std::size_t size_;
  std::string refusal_;  // why a file that is not a regular file is not read
};

// Blocks the signals that end the program while a temporary file is
// created or renamed, so that the signal handler always knows its name.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// Creates a new file readable and writable by its owner only, with a name
// that cannot be guessed, beside `base` in `directory`. Returns the file
// and its name, or -1 with errno set.
int create_temporary(int directory, const std::string& base,
                     std::string& name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (::getentropy(random, sizeof random) != 0) return -1;
    name = "." + base + ".";
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    SignalBlock block;
    const int fd = ::openat(directory, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      remember_pending_replacement(directory, name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Everything is done relative to the tagline file's directory, opened
// once: the temporary file, the rename and the sync all happen in it.
class PosixReplacement : public FileReplacement {
 public:
  PosixReplacement(int fd, int directory, std::string temp, std::string target)
      : fd_(fd),
        directory_(directory),
        temp_(std::move(temp)),
        target_(std::move(target)) {}

  ~PosixReplacement() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
      SignalBlock block;
      ::unlinkat(directory_, temp_.c_str(), 0);
      forget_pending_replacement();
    }
    ::close(directory_);
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  bool write(std::span<const std::string_view> pieces,
             std::string& error) override {
    iovec batch[IOV_MAX];
    while (!pieces.empty()) {
      const std::size_t count = std::min<std::size_t>(pieces.size(), IOV_MAX);
      iovec* end = batch;
      for (std::string_view piece : pieces.first(count)) {
        if (!piece.empty())
          *end++ = {const_cast<char*>(piece.data()), piece.size()};
      }
      pieces = pieces.subspan(count);
      iovec* left = batch;
      while (left != end) {
        const ssize_t n = ::writev(fd_, left, static_cast<int>(end - left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Nothing written of pieces that are not empty: trying again
          // would do no better.
          error = reason(n < 0 ? errno : EIO);
          return false;
        }
        // Skips what was written, which may end inside a piece.
        auto done = static_cast<std::size_t>(n);
        for (; left != end && done >= left->iov_len; ++left)
          done -= left->iov_len;
        if (left != end) {
          left->iov_base = static_cast<char*>(left->iov_base) + done;
          left->iov_len -= done;
        }
      }
    }
    return true;
  }

  bool commit(std::string& error) override {
    if (::fsync(fd_) != 0) {
      error = reason(errno);
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error = reason(errno);
      return false;
    }
    {
      SignalBlock block;
      if (::renameat(directory_, temp_.c_str(), directory_, target_.c_str()) !=
          0) {
        error = reason(errno);
        return false;
      }
      committed_ = true;
      forget_pending_replacement();
    }
    // The rename is done; making it durable is all that is left, and a
    // directory that cannot be synced leaves the file no less complete.
    ::fsync(directory_);
    return true;
  }

 private:
  int fd_;
  int directory_;
  std::string temp_;    // the temporary file's name in the directory
  std::string target_;  // the tagline file's name in the directory
  bool committed_ = false;
};

class PosixFileSystem : public FileSystem {
 public:
  bool find(std::string_view name, std::string& found) override {
    struct stat st;
    found.assign(name);
    if (::lstat(found.c_str(), &st) == 0) return true;
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return false;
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
                              std::string& error) override {
    // Not blocking keeps a named pipe from stalling the open.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = reason(errno);
      return errno == ENOENT ? OpenStatus::NotFound : OpenStatus::Failed;
    }
    struct stat st;
    std::string refusal;
    if (::fstat(fd, &st) != 0) {
      refusal = reason(errno);
    } else if (S_ISDIR(st.st_mode)) {
      refusal = reason(EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      refusal = "Not a regular file";
    } else {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    const std::size_t size =
        refusal.empty() ? static_cast<std::size_t>(st.st_size) : 0;
    file = std::make_unique<PosixReadFile>(fd, size, std::move(refusal));
    return OpenStatus::Opened;
  }

  std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, std::string& error) override;
};

std::unique_ptr<FileReplacement> PosixFileSystem::begin_replacement(
    const std::string& path, std::string& error) {
  // A symbolic link stays a link: its final target is what is replaced.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error = reason(errno);
    return nullptr;
  }
  const std::string real_path = resolved;
  std::free(resolved);
  const std::size_t slash = real_path.rfind('/');
  const std::string directory_name =
      slash == 0 ? std::string("/") : real_path.substr(0, slash);
  const std::string target = real_path.substr(slash + 1);

  const int directory =
      ::open(directory_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    error = reason(errno);
    return nullptr;
  }
  auto refuse = [&](std::string why) -> std::unique_ptr<FileReplacement> {
    error = std::move(why);
    ::close(directory);
    return nullptr;
  };
  struct stat st;
  if (::fstatat(directory, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return refuse(reason(errno));
  if (!S_ISREG(st.st_mode)) return refuse("Not a regular file");
  // A rename would silently split the file from its other names.
  if (st.st_nlink > 1) return refuse("The file has more than one hard link");
  // The new file must belong to the file's owner, and only root can give
  // a file away.
  if (st.st_uid != ::geteuid() && ::geteuid() != 0)
    return refuse("The file belongs to another user");
  // A file its owner made read-only stays as it is, as it would if it were
  // rewritten in place.
  if (::faccessat(directory, target.c_str(), W_OK, AT_EACCESS) != 0)
    return refuse(reason(errno));

  std::string temp;
  const int fd = create_temporary(directory, target, temp);
  if (fd < 0) return refuse(reason(errno));
  auto replacement = std::make_unique<PosixReplacement>(
      fd, directory, std::move(temp), target);
  // The owner first, since changing it may clear the set-id bits. Where
  // the user is not in the file's group the new file keeps the user's.
  if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) &&
      ::fchown(fd, st.st_uid, st.st_gid) != 0 && st.st_uid != ::geteuid()) {
    error = reason(errno);
    return nullptr;
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) {
    error = reason(errno);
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
