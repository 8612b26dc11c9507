// Opening the tagline file on Windows, taking the run's turn and the lock
// on it, and reading it through the handle that holds the lock.
#include "platform/reading_win32.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/file_names_win32.h"
#include "platform/system_io_win32.h"

namespace veko::win32 {
namespace {

// Takes the lock that runs take in turn: one byte far beyond any end of
// file, so that it keeps no program from reading the file.
bool lock(HANDLE file) {
  OVERLAPPED where = {};
  where.Offset = 0xFFFFFFFE;
  where.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                    0, 1, 0, &where);
}

class WindowsReadFile : public ReadFile {
 public:
  WindowsReadFile(HANDLE file, std::size_t size) : file_(file), size_(size) {}

  long read(char* buffer, std::size_t size, Failure& failure) override {
    DWORD got;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!::ReadFile(file_, buffer, want, &got, nullptr)) {
      failure = in_use_or_failed(GetLastError());
      return -1;
    }
    return static_cast<long>(got);
  }

  std::size_t size_hint() const override { return size_; }

 private:
  HANDLE file_;  // the file system's
  std::size_t size_;
};

// Opens `path` for reading into `held`. Returns nothing but, for
// something there that is not a regular file, the failure of reading it,
// with no handle in `held`; or the failure NotFound, InUse if another
// program has the file open in a way that keeps this open out, or Failed,
// if it is not opened.
OpenTry open_file(const std::wstring& path, WindowsHeldFile& held) {
  OpenTry opened;
  held.handle = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (held.handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A directory is not opened as a file at all; it is refused as a read
    // is, with the reason the system gave, as on other systems.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      opened = not_regular_file(system_failure(code));
    } else {
      opened.failure = in_use_or_failed(code);
    }
  } else if (GetFileType(held.handle) != FILE_TYPE_DISK) {
    held.close();
    opened = not_regular_file({FailureKind::Failed, kNotRegularFile});
  }
  return opened;
}

// Takes the lock on the file that `held` has open as `path`, and looks at
// the file once it is had. Returns the failure Busy if another run holds
// the lock, Changed if the name leads to another file, or Failed if the
// file cannot be looked at.
std::optional<Failure> lock_held(WindowsHeldFile& held,
                                 const std::wstring& path) {
  // A file system without locks leaves the check before the move to
  // catch another run.
  if (!lock(held.handle) && GetLastError() == ERROR_LOCK_VIOLATION)
    return Failure{FailureKind::Busy};
  // A run that came by another name may have moved its new file in while
  // this one waited.
  if (!identify(held.handle, held.identity))
    return system_failure(GetLastError());
  FileIdentity named;
  if (identify_name(path, true, named) &&
      same_file(named.info, held.identity.info))
    return std::nullopt;
  return Failure{FailureKind::Changed};
}

}  // namespace

OpenTry open_and_lock(const std::string& path) {
  const std::wstring wide = widen(path);
  RunTurn turn;
  if (!turn.take(wide)) return failed_try(Failure{FailureKind::Busy});
  auto held = std::make_unique<WindowsHeldFile>();
  OpenTry opened = open_file(wide, *held);
  if (opened.failure) return opened;
  opened.failure = lock_held(*held, wide);
  if (opened.failure) return opened;
  opened.file = std::make_unique<WindowsReadFile>(
      held->handle, static_cast<std::size_t>(size_of(held->identity.info)));
  held->turn = std::move(turn);
  opened.held = std::move(held);
  return opened;
}

}  // namespace veko::win32
