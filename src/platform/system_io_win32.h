// The system calls that the console and the file system of Windows share:
// the text of an error and writing everything asked for.
#ifndef VEKO_PLATFORM_SYSTEM_IO_WIN32_H_
#define VEKO_PLATFORM_SYSTEM_IO_WIN32_H_

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace veko {

// The system's message for the Windows error `code`, without its line
// end, in UTF-8.
std::string system_error_text(DWORD code);

// The failure (Failed) whose reason is the system's message for the
// Windows error `code`.
Failure system_failure(DWORD code);

// NotFound if the Windows error `code` says that the file or its path is
// missing, else the failure of system_failure().
inline Failure missing_or_failed(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                 code == ERROR_NO_MORE_FILES
             ? Failure{FailureKind::NotFound, {}}
             : system_failure(code);
}

// InUse if the Windows error `code` says that another program has the file
// open in a way that keeps this one out, or has locked the part of it that
// was asked for; else the failure of missing_or_failed().
inline Failure in_use_or_failed(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION
             ? Failure{FailureKind::InUse, {}}
             : missing_or_failed(code);
}

// Writes all of `text` to the file or pipe `output`, going on after a
// short write. Returns 0, or the error of the failure; a write that takes
// nothing fails with ERROR_WRITE_FAULT.
DWORD write_all(HANDLE output, std::string_view text);

// Writes all of `pieces` to `output`, one after the other, the short ones
// gathered into larger writes. Returns as write_all() above.
DWORD write_all(HANDLE output, std::span<const WritePiece> pieces);

}  // namespace veko

#endif  // VEKO_PLATFORM_SYSTEM_IO_WIN32_H_
