// The walk along a path from a directory, one name at a time, each looked
// at without following it, and the rule by which a symbolic link on the
// way is followed.

#include "platform/path_walk_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <utility>

namespace veko {
namespace {

// The most symbolic links a path may pass through, as the kernel allows.
constexpr int kMostLinks = 40;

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

}  // namespace

PathEnd resolve(int here, const std::string& path) {
  PathEnd end;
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
        end.failure = {FailureKind::Changed};
        return end;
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
      return end;
    }
  }
  end.failure = missing_or_failed(code);
  return end;
}

}  // namespace veko
