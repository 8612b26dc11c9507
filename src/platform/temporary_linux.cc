// The temporary file of a replacement: its name, its creation, with no
// name where the file system allows, the removal of those that runs ended
// by force left behind, and the record of a named one that the handler of
// an ending signal removes.

#include "platform/temporary_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace veko {
namespace {

// The temporary file of the replacement in progress, for the signal
// handler: its directory, its name there, empty when there is none, and
// the file it names.
int g_pending_directory = -1;
char g_pending_name[NAME_MAX + 1];
struct stat g_pending_file;

constexpr char kLetters[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 6;
// What every temporary file name has after the target's name, so that no
// other file is taken for one.
constexpr std::string_view kTemporaryMark = ".veko-";

// The part of the target's name that its temporary names hold: all of it,
// or for a name too long for that, as much as fits the longest name a
// directory takes beside the dot, the mark and the letters.
std::string_view kept_name(const std::string& target) {
  constexpr std::size_t kLongestKept =
      NAME_MAX - 1 - kTemporaryMark.size() - kRandomLetters;
  return std::string_view(target).substr(0, kLongestKept);
}

// Whether `name` is a temporary file name that temporary_name() could give
// for `target`.
bool is_temporary_name(std::string_view name, const std::string& target) {
  const std::string_view kept = kept_name(target);
  const std::size_t prefix = 1 + kept.size() + kTemporaryMark.size();
  if (name.size() != prefix + kRandomLetters || name[0] != '.' ||
      name.substr(1, kept.size()) != kept ||
      name.substr(1 + kept.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix),
                     name.end(), [](char c) {
                       return std::memchr(kLetters, c, sizeof kLetters - 1) !=
                              nullptr;
                     });
}

// The letters of the linked temporary name.
constexpr std::string_view kLinkedLetters = "linked";
static_assert(kLinkedLetters.size() == kRandomLetters);

// Removes `name`, a temporary file name of `file`, if it is a stale
// temporary file, as remove_stale_temporaries() tells them. Returns
// whether no file has that name now.
bool remove_if_stale(const LinuxHeldFile& file, const char* name) {
  // A run of root gives the new file to the tagline file's owner once it
  // is complete, so one killed before its rename leaves the owner's.
  struct stat seen;
  if (::fstatat(file.directory.fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISREG(seen.st_mode) || seen.st_nlink != 1 ||
      (seen.st_uid != effective_user() &&
       (effective_user() != 0 || seen.st_uid != file.st.st_uid)))
    return false;
  const int fd =
      ::openat(file.directory.fd, name,
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat opened;
  const bool removed = ::fstat(fd, &opened) == 0 && same_file(opened, seen) &&
                       opened.st_nlink == 1 &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       remove_if_same(file.directory.fd, name, opened);
  ::close(fd);
  return removed;
}

// The new file `fd`, unnamed, with its status; or, if the status cannot
// be had, none, `fd` closed and errno set.
Temporary with_status(int fd) {
  Temporary made;
  if (::fstat(fd, &made.st) == 0) {
    made.fd = fd;
    return made;
  }
  const int failure = errno;
  ::close(fd);
  errno = failure;
  return made;
}

// Creates the new file as create_temporary() does where it cannot be made
// without a name: under a name that cannot be guessed.
// The first file made is empty and removed at once: a directory that keeps
// what is made in it, as an append-only one does where no flag tells of it
// (in user space, say), would keep the whole new file, so the run stops
// with errno set before anything is written, leaving that empty file.
Temporary create_named(const LinuxHeldFile& file) {
  // A named file is removed by the handler of a signal that ends the run.
  handle_ending_signals();
  bool removable = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = temporary_name(file.name);
    if (candidate.empty()) return {};
    SignalBlock block;
    const int fd = ::openat(file.directory.fd, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
    if (fd >= 0 && !removable) {
      const bool removed =
          ::unlinkat(file.directory.fd, candidate.c_str(), 0) == 0;
      const int failure = errno;
      ::close(fd);
      if (!removed) {
        errno = failure;
        return {};
      }
      removable = true;
      continue;
    }
    if (fd >= 0) {
      Temporary made;
      if (::fstat(fd, &made.st) != 0) {
        const int failure = errno;
        ::unlinkat(file.directory.fd, candidate.c_str(), 0);
        ::close(fd);
        errno = failure;
        return {};
      }
      remember_pending_replacement(file.directory.fd, candidate, made.st);
      made.fd = fd;
      made.name = std::move(candidate);
      // Without the lock a stale file; no other run takes one that is new.
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return made;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

void remember_pending_replacement(int directory, const std::string& name,
                                  const struct stat& st) {
  g_pending_directory = directory;
  g_pending_file = st;
  name.copy(g_pending_name, sizeof g_pending_name - 1);
  g_pending_name[std::min(name.size(), sizeof g_pending_name - 1)] = '\0';
}

void forget_pending_replacement() { g_pending_name[0] = '\0'; }

bool remove_if_same(int directory, const char* name, const struct stat& file) {
  struct stat st;
  return ::fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(st, file) && ::unlinkat(directory, name, 0) == 0;
}

std::string temporary_name(const std::string& target) {
  unsigned char random[kRandomLetters];
  if (::getentropy(random, sizeof random) != 0) return {};
  std::string name = ".";
  name += kept_name(target);
  name += kTemporaryMark;
  for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
  return name;
}

std::string linked_temporary_name(const std::string& target) {
  std::string name = ".";
  name += kept_name(target);
  name += kTemporaryMark;
  name += kLinkedLetters;
  return name;
}

void remove_stale_temporaries(const LinuxHeldFile& file,
                              const std::string& own_name) {
  const std::string linked = linked_temporary_name(file.name);
  if (remove_if_stale(file, linked.c_str()) && own_name.empty()) return;
  const int listing =
      ::openat(file.directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (is_temporary_name(entry->d_name, file.name) &&
        entry->d_name != linked && entry->d_name != own_name)
      (void)remove_if_stale(file, entry->d_name);
  }
  ::closedir(dir);
}

Temporary create_temporary(const LinuxHeldFile& file) {
  // The name is given through /proc, so without it the file is named now.
  if (::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::openat(file.directory.fd, ".",
                            O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      (void)::flock(fd, LOCK_EX | LOCK_NB);
      return with_status(fd);
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {};
  }
  return create_named(file);
}

void remove_pending_replacement() {
  if (g_pending_name[0] != '\0')
    remove_if_same(g_pending_directory, g_pending_name, g_pending_file);
}

}  // namespace veko
