// Opening the tagline file on Windows to read it: the handle that holds the
// lock by which runs take turns and that lets no other program write the
// file, held until the file is replaced.
#ifndef VEKO_PLATFORM_READING_WIN32_H_
#define VEKO_PLATFORM_READING_WIN32_H_

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/file_identity_win32.h"
#include "platform/file_system.h"
#include "platform/run_turn_win32.h"

namespace veko::win32 {

// How long a run waits for another run to let go of the file: this many
// tries, this many milliseconds apart.
constexpr int kLockTries = 500;
constexpr DWORD kLockPollMilliseconds = 10;
// How often an open or a move that another program's handle on the file
// keeps from succeeding is tried, kLockPollMilliseconds apart, before the
// file is taken to be in use by that program.
constexpr int kInUseTries = 200;

// The tagline file as it was opened: the handle it is read through, which
// holds the lock, what the file was like once locked, and the run's turn,
// which outlasts the handle.
struct HeldFile {
  HeldFile() = default;
  ~HeldFile() { close(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  void close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string opened_as;
  FileIdentity identity;
  RunTurn turn;
};

// Does what FileSystem::open_for_reading() does, keeping the file and the
// turn in `held_file` when it returns true with a file that can be read;
// `held_file` is untouched otherwise.
bool open_held_file(const std::string& path, std::unique_ptr<ReadFile>& file,
                    Failure& failure, const std::function<void()>& waiting,
                    std::unique_ptr<HeldFile>& held_file);

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_READING_WIN32_H_
