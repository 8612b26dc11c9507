// The replacement of the tagline file: the checks that come before it,
// and the new file written, made like the original and renamed over it
// once it is complete and on disk, and only if the original is unchanged.
#ifndef VEKO_PLATFORM_REPLACEMENT_LINUX_H_
#define VEKO_PLATFORM_REPLACEMENT_LINUX_H_

#include <memory>

#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/held_file_linux.h"

namespace veko {

// Starts replacing `held`, the tagline file as opened for reading and
// locked, as FileSystem::begin_replacement() does. Returns the
// replacement, which holds `held` from now on; or null, with `failure`
// Failed and the reason, if the file may not be replaced or the
// replacement cannot be started, and `held` is then closed.
std::unique_ptr<FileReplacement> begin_replacement_of(
    std::unique_ptr<LinuxHeldFile> held, Failure& failure);

}  // namespace veko

#endif  // VEKO_PLATFORM_REPLACEMENT_LINUX_H_
