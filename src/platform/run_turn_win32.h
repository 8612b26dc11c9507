// The turn that runs on one tagline file take one after the other on
// Windows, by a mutex named after the file's full path.
#ifndef VEKO_PLATFORM_RUN_TURN_WIN32_H_
#define VEKO_PLATFORM_RUN_TURN_WIN32_H_

#include <windows.h>

#include <string>
#include <utility>

namespace veko::win32 {

// The turn of a run on one file. The lock on the file cannot give it for
// the whole run: the file must be closed before another can be moved over
// it, and a run waiting for the lock would then read the old file and find
// it replaced when it is done. So runs wait for a mutex named after the
// file's full path before they open it, and let go of it once the new file
// is in place. Another name for the same file has another mutex; the lock
// and the check of the file's identity before the move still keep such
// runs apart.
class RunTurn {
 public:
  RunTurn() = default;
  RunTurn(RunTurn&& other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)) {}
  RunTurn& operator=(RunTurn&& other) noexcept {
    std::swap(mutex_, other.mutex_);
    return *this;
  }
  ~RunTurn() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

  // Takes the turn on the file `path`, without waiting. Returns false if
  // another run has it. Where there is no mutex to be had, the run goes on
  // without one.
  bool take(const std::wstring& path);

 private:
  // A name of the session's namespace made from the file's full path in
  // capitals: a hash of it, since a name may hold no backslash.
  static std::wstring mutex_name(const std::wstring& path);

  HANDLE mutex_ = nullptr;
};

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_RUN_TURN_WIN32_H_
