// Replacing the tagline file on DOS: a new file written beside it and put
// in its place by renames, and the removal of what a run that ends early
// leaves.
#ifndef VEKO_PLATFORM_REPLACEMENT_DOS_H_
#define VEKO_PLATFORM_REPLACEMENT_DOS_H_

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/reading_dos.h"

namespace veko::dos {

// Starts replacing the file `original`, which was opened for reading as
// `path`, as FileSystem::begin_replacement() does. Returns the
// replacement, which holds the file from now on, or null with `failure`
// Failed and the reason.
std::unique_ptr<FileReplacement> replace_held_file(
    std::unique_ptr<DosHeldFile> original, const std::string& path,
    Failure& failure);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_REPLACEMENT_DOS_H_
