// Opening the tagline file on Windows, taking the run's turn and the lock
// on it, and reading it through the handle that holds the lock.
#include "platform/reading_win32.h"

#include <algorithm>
#include <cstdint>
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

// Opens `path` for reading into `held`; others may read the file and move
// it, but not write it, nor move another file over it, while it is held.
// Returns true with the handle in `held`, or, for something there that is not a
// regular file, with `file` refusing to be read and no handle; else false with
// `failure` NotFound, InUse if another program has the file open in a way that
// keeps this open out, or Failed.
bool open_file(const std::wstring& path, HeldFile& held,
               std::unique_ptr<ReadFile>& file, Failure& failure) {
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
      file = make_refused_read_file(system_failure(code));
      return true;
    }
    failure = in_use_or_failed(code);
    return false;
  }
  if (GetFileType(held.handle) != FILE_TYPE_DISK) {
    held.close();
    file = make_refused_read_file({FailureKind::Failed, kNotRegularFile});
  }
  return true;
}

// How a try for the lock on the opened file went.
enum class LockTry {
  Locked,  // the file is locked and is the one the name leads to
  Again,   // another run holds it, or the name leads elsewhere
  Failed,  // the file cannot be looked at
};

// Tries for the lock on the file that `held` has open as `path`, and looks
// at the file once it is had. Returns Locked with the file to read in
// `file`; else the outcome with `failure` Busy, Changed or Failed.
LockTry lock_held(HeldFile& held, const std::wstring& path,
                  std::unique_ptr<ReadFile>& file, Failure& failure) {
  // A file system without locks leaves the check before the move to
  // catch another run.
  failure = {FailureKind::Busy, {}};
  if (lock(held.handle) || GetLastError() != ERROR_LOCK_VIOLATION) {
    // A run that came by another name may have moved its new file in
    // while this one waited.
    if (!identify(held.handle, held.identity)) {
      failure = system_failure(GetLastError());
      return LockTry::Failed;
    }
    FileIdentity named;
    if (identify_name(path, true, named) &&
        same_file(named.info, held.identity.info)) {
      const BY_HANDLE_FILE_INFORMATION& info = held.identity.info;
      file = std::make_unique<WindowsReadFile>(
          held.handle, static_cast<std::size_t>(size_of(info)));
      return LockTry::Locked;
    }
    failure = {FailureKind::Changed, {}};
  }
  return LockTry::Again;
}

}  // namespace

bool open_held_file(const std::string& path, std::unique_ptr<ReadFile>& file,
                    Failure& failure, const std::function<void()>& waiting,
                    std::unique_ptr<HeldFile>& held_file) {
  const std::wstring wide = widen(path);
  // The wait for the turn and the wait for the lock are told once between
  // them.
  bool told = false;
  const std::function<void()> tell = [&] {
    if (!told) waiting();
    told = true;
  };
  RunTurn turn;
  if (!turn.take(wide, kLockTries * kLockPollMilliseconds, tell)) {
    failure = {FailureKind::Busy, {}};
    return false;
  }
  // The tries that found the file locked by another run, and those that
  // found it kept from this run by another program, which may be saving
  // it and let go in a moment; only the first are a wait that is told.
  int locked_out = 0;
  int kept_out = 0;
  for (;;) {
    auto held = std::make_unique<HeldFile>();
    held->opened_as = path;
    if (open_file(wide, *held, file, failure)) {
      if (held->handle == INVALID_HANDLE_VALUE) return true;
      const LockTry outcome = lock_held(*held, wide, file, failure);
      if (outcome == LockTry::Locked) {
        held->turn = std::move(turn);
        held_file = std::move(held);
        return true;
      }
      if (outcome == LockTry::Failed || ++locked_out == kLockTries)
        return false;
      held.reset();
      if (locked_out == kTurnWaitNoticeMilliseconds / kLockPollMilliseconds)
        tell();
    } else if (failure.kind != FailureKind::InUse ||
               ++kept_out == kInUseTries) {
      return false;
    }
    Sleep(kLockPollMilliseconds);
  }
}

}  // namespace veko::win32
