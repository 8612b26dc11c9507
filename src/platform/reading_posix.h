// The tagline file opened for reading: found by the walk along its path,
// opened only if it is a regular file, locked so that runs take turns, and
// read.
#ifndef VEKO_PLATFORM_READING_POSIX_H_
#define VEKO_PLATFORM_READING_POSIX_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/held_file_posix.h"

namespace veko {

// Opens the file that `path` leads to from `here` for reading into
// `held`, with the directory that holds it and its name there. Returns
// true with the file in `held`; or, for something there that is not a
// regular file, true with `refused` refusing to be read and nothing
// opened, since opening a device or a named pipe can have effects of its
// own. Returns false with `failure` Changed if the name led to another
// file by the time it was opened, else NotFound or Failed.
bool open_file(int here, const std::string& path, HeldFile& held,
               std::unique_ptr<ReadFile>& refused, Failure& failure);

// Takes the lock of `held`'s file without waiting, and checks that the
// file still has its name; then, where the file system has them, a read
// lease on it, so that any program's open of it for writing from now on
// is seen. Returns true with the file's status once locked in `held`;
// false with `failure` Busy if another run holds the lock, InUse if
// another program has the file open for writing, Changed if the name
// leads elsewhere, else Failed.
bool lock(HeldFile& held, Failure& failure);

// The file `fd` to be read, of `size` bytes when it was locked; `fd`
// stays the caller's.
std::unique_ptr<ReadFile> make_read_file(int fd, std::size_t size);

}  // namespace veko

#endif  // VEKO_PLATFORM_READING_POSIX_H_
