// The file system of a Unix system. A replacement is written to a new,
// exclusively created file beside the tagline file and renamed over it
// once it is complete and on disk, so the tagline file is at every moment
// either the old or the complete new content.

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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
// handler; empty when there is none.
char g_pending[PATH_MAX];

void remember_pending_replacement(const char* path) {
  std::strncpy(g_pending, path, sizeof g_pending - 1);
}

void forget_pending_replacement() { g_pending[0] = '\0'; }

class PosixReadFile : public ReadFile {
 public:
  PosixReadFile(int fd, std::size_t size, std::string refusal)
      : fd_(fd), size_(size), refusal_(std::move(refusal)) {}
  ~PosixReadFile() override { ::close(fd_); }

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
      ::unlink(temp_.c_str());
      forget_pending_replacement();
    }
    ::close(directory_);
  }

  bool write(const char* data, std::size_t size, std::string& error) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = reason(errno);
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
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
      if (::rename(temp_.c_str(), target_.c_str()) != 0) {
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
  std::string temp_;
  std::string target_;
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
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    error = reason(errno);
    return nullptr;
  }
  struct stat st;
  if (::stat(resolved, &st) != 0) {
    error = reason(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "Not a regular file";
    return nullptr;
  }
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

  const std::string target = resolved;
  const std::size_t slash = target.rfind('/');
  const std::string directory_name =
      slash == 0 ? std::string("/") : target.substr(0, slash);
  const int directory =
      ::open(directory_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    error = reason(errno);
    return nullptr;
  }

  std::string temp =
      target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  int fd;
  {
    SignalBlock block;
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) remember_pending_replacement(temp.c_str());
  }
  if (fd < 0) {
    error = reason(errno);
    ::close(directory);
    return nullptr;
  }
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
  if (g_pending[0] != '\0') ::unlink(g_pending);
}

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<PosixFileSystem>();
}

}  // namespace veko
