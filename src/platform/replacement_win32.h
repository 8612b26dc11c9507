// Replacing the tagline file on Windows: a new file written beside it and,
// once complete, if the file is as it was read, moved to its name as the
// file is moved aside.
#ifndef VEKO_PLATFORM_REPLACEMENT_WIN32_H_
#define VEKO_PLATFORM_REPLACEMENT_WIN32_H_

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/reading_win32.h"

namespace veko::win32 {

// Starts replacing the file `held`, which was opened for reading as
// `path`, as FileSystem::begin_replacement() does. Returns the
// replacement, which holds the file from now on, or null with `failure`
// Failed and the reason.
std::unique_ptr<FileReplacement> replace_held_file(
    std::unique_ptr<WindowsHeldFile> held, const std::string& path,
    Failure& failure);

// For a process that is ending: returns true, touching nothing, if a
// replacement has been put in place; else removes the temporary file of
// the one in progress, if there is one, keeps any other from being put in
// place and returns false. Safe to call from the console control handler.
bool remove_unless_replaced();

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_REPLACEMENT_WIN32_H_
