// The system calls that the console and the file system of a Unix system
// share: the text of an error and writing everything asked for.
#ifndef VEKO_PLATFORM_SYSTEM_IO_POSIX_H_
#define VEKO_PLATFORM_SYSTEM_IO_POSIX_H_

#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace veko {

// The system's message for the errno value `code`.
std::string system_error_text(int code);

// The failure (Failed) whose reason is the system's message for the errno
// value `code`.
Failure system_failure(int code);

// Writes all of `text` to `fd` with write(2), going on after a short or
// interrupted write. Returns 0, or the errno of the failure; a write that
// takes nothing fails with EIO. Safe to call from a signal handler.
int write_all(int fd, std::string_view text);

// Writes all of `pieces` to `fd`, one after the other, with writev(2) in
// batches as large as the system takes. Returns as write_all() above.
int write_all(int fd, std::span<const WritePiece> pieces);

}  // namespace veko

#endif  // VEKO_PLATFORM_SYSTEM_IO_POSIX_H_
