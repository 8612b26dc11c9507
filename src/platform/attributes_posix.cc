// The new file of a replacement made like the tagline file: given its
// owner, its group where the user may, its permission bits and exactly its
// extended attributes, each only where the new file lacks it.

#include "platform/attributes_posix.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/system_io_posix.h"

namespace veko {
namespace {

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

// The failure whose reason is `what`, a colon and the reason for errno.
Failure failure_with(const std::string& what) {
  return {FailureKind::Failed, what + ": " + system_error_text(errno)};
}

// Sets `failure` to failure_with(`what`); returns false.
bool fail_with(Failure& failure, const std::string& what) {
  failure = failure_with(what);
  return false;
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

// Whether a call to change a mode or owner failed because the file system
// keeps none: every file there has what it gives them, the original too.
bool not_kept_here(int failure) {
  return failure == ENOSYS || failure == EOPNOTSUPP;
}

}  // namespace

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

MadeLike make_like(int from, int to, const Wanted& wanted,
                   const struct stat& made) {
  if ((made.st_uid != wanted.uid || made.st_gid != wanted.gid) &&
      ::fchown(to, wanted.uid, wanted.gid) != 0 && !not_kept_here(errno))
    return {failure_with("the file's owner cannot be kept"), false};
  bool changed = false;
  bool capabilities = false;
  Failure failure;
  if (!copy_attributes(from, to, changed, capabilities, failure))
    return {std::move(failure), capabilities};
  // Only an attribute, an ACL, can have changed the mode since `made`.
  struct stat now = made;
  if (changed && ::fstat(to, &now) != 0)
    return {failure_with("the new file cannot be looked at"), capabilities};
  if (!keep_mode(to, now, wanted.mode, failure))
    return {std::move(failure), capabilities};
  return {std::nullopt, capabilities};
}

KeptGroup keep_group(int fd, const struct stat& made,
                     const struct stat& original) {
  if (made.st_gid == original.st_gid ||
      ::fchown(fd, static_cast<uid_t>(-1), original.st_gid) == 0)
    return {std::nullopt, original.st_gid};
  if (errno != EPERM && !not_kept_here(errno))
    return {failure_with("the file's group cannot be kept"), made.st_gid};
  const mode_t group = (original.st_mode >> 3) & 07;
  const mode_t others = original.st_mode & 07;
  if (errno == EPERM && (group != others || (original.st_mode & S_ISGID) != 0))
    return {Failure{FailureKind::Failed,
                    "The file's group is not one of the user's"},
            made.st_gid};
  return {std::nullopt, made.st_gid};
}

}  // namespace veko
