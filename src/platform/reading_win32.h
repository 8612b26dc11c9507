// Opening the tagline file on Windows to read it: the handle that holds the
// lock by which runs take turns and that lets no other program write the
// file, held until the file is replaced.
#ifndef VEKO_PLATFORM_READING_WIN32_H_
#define VEKO_PLATFORM_READING_WIN32_H_

#include <windows.h>

#include <string>

#include "platform/file_identity_win32.h"
#include "platform/file_system_core.h"
#include "platform/run_turn_win32.h"

namespace veko::win32 {

// How often a move that another program's handle on the file keeps from
// succeeding is tried, kWaitPollMilliseconds apart, before the file is
// taken to be in use by that program.
constexpr int kInUseTries = 200;

// The tagline file as it was opened: the handle it is read through, which
// holds the lock, what the file was like once locked, and the run's turn,
// which outlasts the handle.
struct WindowsHeldFile : HeldFile {
  WindowsHeldFile() = default;
  ~WindowsHeldFile() override { close(); }
  WindowsHeldFile(const WindowsHeldFile&) = delete;
  WindowsHeldFile& operator=(const WindowsHeldFile&) = delete;

  void close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  HANDLE handle = INVALID_HANDLE_VALUE;
  FileIdentity identity;
  RunTurn turn;
};

// Takes the run's turn on the file `path`, opens it for reading and takes
// its lock, once, as FileSystemCore::open_and_lock() does: the failure
// Busy if another run has the turn or the lock, InUse if another program
// has the file open in a way that keeps this open out, Changed if the name
// leads to another file once it is locked, else NotFound or Failed. Others
// may read the file held and move it, but not write it, nor move another
// file over it.
OpenTry open_and_lock(const std::string& path);

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_READING_WIN32_H_
