// The walk along a path to the tagline file, one name at a time, that
// follows a symbolic link only where no other user can have planted it to
// lead the run astray.
#ifndef VEKO_PLATFORM_PATH_WALK_LINUX_H_
#define VEKO_PLATFORM_PATH_WALK_LINUX_H_

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/failure.h"
#include "platform/held_file_linux.h"
#include "platform/system_io_posix.h"

namespace veko {

// Where a path ends: the directory that holds its last entry, open only
// as a place to look in, the entry's name there and what the entry is; or
// why the walk ended before it.
struct PathEnd {
  std::optional<Failure> failure;
  Descriptor directory{-1};
  std::string name;
  struct stat st = {};
};

// Follows `path` from the directory `here` one name at a time, each name
// looked at without following it, and a symbolic link followed only as
// follow() in path_walk_linux.cc allows. Returns where the path ends; or
// the failure NotFound if a name on the way is missing, Changed if a name
// was there but its file was gone once opened, else Failed with the
// reason, "Permission denied" for a link that is not followed.
PathEnd resolve(int here, const std::string& path);

// The failure for the errno `code` of a step on the way to a file:
// NotFound for a name that is missing, else Failed with the reason.
inline Failure missing_or_failed(int code) {
  return code == ENOENT ? Failure{FailureKind::NotFound} : system_failure(code);
}

}  // namespace veko

#endif  // VEKO_PLATFORM_PATH_WALK_LINUX_H_
