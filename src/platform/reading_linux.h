// The tagline file opened for reading: found by the walk along its path,
// opened only if it is a regular file, locked so that runs take turns, and
// read.
#ifndef VEKO_PLATFORM_READING_LINUX_H_
#define VEKO_PLATFORM_READING_LINUX_H_

#include <string>

#include "platform/file_system_core.h"

namespace veko {

// Opens the file that `path` leads to from `here` for reading and takes
// its lock, once, as FileSystemCore::open_and_lock() does. The file is
// opened only if it is a regular file, since opening a device or a named
// pipe can have effects of its own. Once the lock is taken, the file must
// still have its name; then, where the file system has them, a read lease
// is taken on it, so that any program's open of it for writing from now on
// is seen. Returns the file held, with the directory that holds it, its
// name there and its status once locked; or the failure Busy if another
// run holds the lock, InUse if another program has the file open for
// writing, Changed if the name led to another file by the time it was
// opened or locked, else NotFound or Failed.
OpenTry open_and_lock(int here, const std::string& path);

}  // namespace veko

#endif  // VEKO_PLATFORM_READING_LINUX_H_
