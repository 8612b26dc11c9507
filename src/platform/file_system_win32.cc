// The file system of Windows. The tagline file is read through one handle
// that holds a lock, so that runs take turns, and that lets no other
// program write the file; it stays open until the new file is to be moved
// over it, which cannot be done while it is open. A replacement is written
// to a new, exclusively created file beside the tagline file, flushed to
// disk and moved over it in one step once it is complete, and only if the
// name still leads to the very file that was read (the same volume and
// file index) and that file is unchanged, as looked at just before each
// try of the move; so the tagline file is at every moment either the old
// or the complete new content. Runs on one file take turns from the open
// to the move by a mutex named after the file's full path. Names are
// matched without regard to letter case by the system itself.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/system_io_win32.h"

namespace veko {
namespace {

// File names are in the ANSI code page, as the C library takes them.
std::wstring widen(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                          wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return wide;
}

std::string narrow(const wchar_t* wide) {
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.pop_back();
  return text;
}

// The temporary file of the replacement in progress, for the console
// control handler, which runs on a thread of its own; empty when there is
// none. The lock is held while a temporary file is created, moved or
// removed, so that the handler always knows its name.
SRWLOCK g_pending_lock = SRWLOCK_INIT;
wchar_t g_pending[MAX_PATH];

class PendingLock {
 public:
  PendingLock() { AcquireSRWLockExclusive(&g_pending_lock); }
  ~PendingLock() { ReleaseSRWLockExclusive(&g_pending_lock); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

// How long a run waits for another run to let go of the file: this many
// tries, this many milliseconds apart.
constexpr int kLockTries = 500;
constexpr DWORD kLockPollMilliseconds = 10;
// How often a move over the file that others have open is tried, as far
// apart.
constexpr int kMoveTries = 200;

// What tells a file from others and from its earlier self.
struct FileIdentity {
  BY_HANDLE_FILE_INFORMATION info = {};
  FILE_BASIC_INFO basic = {};
};

bool identify(HANDLE file, FileIdentity& identity) {
  return GetFileInformationByHandle(file, &identity.info) &&
         GetFileInformationByHandleEx(file, FileBasicInfo, &identity.basic,
                                      sizeof identity.basic);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Looks at what `path` names, a link there followed only if `follow`,
// without keeping anyone from reading, writing or moving it. Returns
// false if it cannot be looked at.
bool identify_name(const std::wstring& path, bool follow,
                   FileIdentity& identity) {
  const HANDLE file = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool identified = identify(file, identity);
  CloseHandle(file);
  return identified;
}

// Whether `path` names the file of `then`, a link there not followed, and
// that file's size and times of last write and change are those it had.
bool unchanged(const std::wstring& path, const FileIdentity& then) {
  FileIdentity now;
  return identify_name(path, false, now) && same_file(now.info, then.info) &&
         now.info.nFileSizeHigh == then.info.nFileSizeHigh &&
         now.info.nFileSizeLow == then.info.nFileSizeLow &&
         now.basic.LastWriteTime.QuadPart ==
             then.basic.LastWriteTime.QuadPart &&
         now.basic.ChangeTime.QuadPart == then.basic.ChangeTime.QuadPart;
}

// The last `count` hex digits of `value`.
std::wstring hex_digits(std::uint64_t value, int count) {
  std::wstring digits(static_cast<std::size_t>(count), L'0');
  for (auto& digit : digits) {
    --count;
    digit = L"0123456789abcdef"[(value >> (4 * count)) & 0xF];
  }
  return digits;
}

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

  // Waits up to `milliseconds` for the turn on the file `path`, calling
  // `waiting` once the wait has lasted kTurnWaitNoticeMilliseconds.
  // Returns false if another run kept it all that time. Where there is no
  // mutex to be had, the run goes on without one.
  bool take(const std::wstring& path, DWORD milliseconds,
            const std::function<void()>& waiting) {
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(path).c_str());
    if (mutex == nullptr) return true;
    DWORD outcome = WaitForSingleObject(mutex, kTurnWaitNoticeMilliseconds);
    if (outcome == WAIT_TIMEOUT) {
      waiting();
      outcome = WaitForSingleObject(mutex,
                                    milliseconds - kTurnWaitNoticeMilliseconds);
    }
    switch (outcome) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:  // a run that ended without letting go
        mutex_ = mutex;
        return true;
      case WAIT_TIMEOUT:
        CloseHandle(mutex);
        return false;
      default:
        CloseHandle(mutex);
        return true;
    }
  }

 private:
  // A name of the session's namespace made from the file's full path in
  // capitals: a hash of it, since a name may hold no backslash.
  static std::wstring mutex_name(const std::wstring& path) {
    wchar_t full[MAX_PATH];
    const DWORD length =
        GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    std::wstring name =
        length > 0 && length < MAX_PATH ? std::wstring(full, length) : path;
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    std::uint64_t hash = 14695981039346656037u;
    for (const wchar_t c : name) {
      hash ^= static_cast<std::uint16_t>(c);
      hash *= 1099511628211u;
    }
    return L"Local\\veko-tagline-file-" + hex_digits(hash, 16);
  }

  HANDLE mutex_ = nullptr;
};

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
      failure = system_failure(GetLastError());
      return -1;
    }
    return static_cast<long>(got);
  }

  std::size_t size_hint() const override { return size_; }

 private:
  HANDLE file_;  // the file system's
  std::size_t size_;
};

class WindowsReplacement : public FileReplacement {
 public:
  WindowsReplacement(std::unique_ptr<HeldFile> original, HANDLE file,
                     std::wstring temp, std::wstring target)
      : original_(std::move(original)),
        file_(file),
        temp_(std::move(temp)),
        target_(std::move(target)) {}

  ~WindowsReplacement() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) {
      PendingLock lock;
      DeleteFileW(temp_.c_str());
      g_pending[0] = L'\0';
    }
  }

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    const DWORD code = write_all(file_, pieces);
    if (code != 0) failure = system_failure(code);
    return code == 0;
  }

  bool commit(Failure& failure) override {
    if (!FlushFileBuffers(file_)) {
      failure = system_failure(GetLastError());
      return false;
    }
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
      failure = system_failure(GetLastError());
      return false;
    }
    PendingLock lock;
    // The file cannot be moved over while it is open, so the lock ends
    // here, and other programs may write the file from now on; the run's
    // turn goes on until the replacement is gone. Other programs, and runs
    // that came by another name, may have the file open for a moment now
    // and then, so the move is tried again for a while: each time only if
    // the name still leads to the file that was read, as it was. A save
    // that another program begins after the lock ends is then seen in the
    // look before the next try, since the move fails while that program
    // has the file open; only one that began and ended between a look and
    // its move would go unseen.
    original_->close();
    for (int attempt = 1;; ++attempt) {
      if (!unchanged(target_, original_->identity)) {
        failure = {FailureKind::Changed, {}};
        return false;
      }
      if (MoveFileExW(temp_.c_str(), target_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        break;
      const DWORD code = GetLastError();
      if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) ||
          attempt == kMoveTries) {
        failure = system_failure(code);
        return false;
      }
      Sleep(kLockPollMilliseconds);
    }
    committed_ = true;
    g_pending[0] = L'\0';
    return true;
  }

 private:
  std::unique_ptr<HeldFile> original_;
  HANDLE file_;
  std::wstring temp_;
  std::wstring target_;
  bool committed_ = false;
};

// Eight hex digits that differ from run to run and from try to try.
std::wstring random_suffix(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  return hex_digits(state >> 32, 8);
}

class WindowsFileSystem : public FileSystem {
 public:
  bool find(std::string_view name, std::string& found,
            Failure& failure) override {
    found.assign(name);
    const std::wstring wide = widen(name);
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      failure = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                        code == ERROR_NO_MORE_FILES
                    ? Failure{FailureKind::NotFound, {}}
                    : system_failure(code);
      return false;
    }
    FindClose(search);
    // The entry's own spelling, so that replacing the file keeps its letter
    // case. A match through the short name of another file is not taken.
    if (CompareStringOrdinal(entry.cFileName, -1, wide.c_str(), -1, TRUE) ==
        CSTR_EQUAL)
      found = narrow(entry.cFileName);
    return true;
  }

  bool open_for_reading(const std::string& path,
                        std::unique_ptr<ReadFile>& file, Failure& failure,
                        const std::function<void()>& waiting) override;

  std::unique_ptr<FileReplacement> begin_replacement(const std::string& path,
                                                     Failure& failure) override;

 private:
  std::unique_ptr<HeldFile> held_;
};

// Opens `path` for reading into `held`; others may read the file and move
// it, but not write it while it is held. Returns true with the handle in
// `held`, or, for something there that is not a regular file, with `file`
// refusing to be read and no handle; else false with `failure` NotFound or
// Failed.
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
    failure = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                  ? Failure{FailureKind::NotFound, {}}
                  : system_failure(code);
    return false;
  }
  if (GetFileType(held.handle) != FILE_TYPE_DISK) {
    held.close();
    file = make_refused_read_file({FailureKind::Failed, kNotRegularFile});
  }
  return true;
}

bool WindowsFileSystem::open_for_reading(const std::string& path,
                                         std::unique_ptr<ReadFile>& file,
                                         Failure& failure,
                                         const std::function<void()>& waiting) {
  held_.reset();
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
  for (int attempt = 1;; ++attempt) {
    auto held = std::make_unique<HeldFile>();
    held->opened_as = path;
    if (!open_file(wide, *held, file, failure)) return false;
    if (held->handle == INVALID_HANDLE_VALUE) return true;
    // A file system without locks leaves the check before the move to
    // catch another run.
    failure = {FailureKind::Busy, {}};
    if (lock(held->handle) || GetLastError() != ERROR_LOCK_VIOLATION) {
      // A run that came by another name may have moved its new file in
      // while this one waited.
      if (!identify(held->handle, held->identity)) {
        failure = system_failure(GetLastError());
        return false;
      }
      FileIdentity named;
      if (identify_name(wide, true, named) &&
          same_file(named.info, held->identity.info)) {
        const BY_HANDLE_FILE_INFORMATION& info = held->identity.info;
        file = std::make_unique<WindowsReadFile>(
            held->handle,
            (std::size_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow));
        held->turn = std::move(turn);
        held_ = std::move(held);
        return true;
      }
      failure = {FailureKind::Changed, {}};
    }
    if (attempt == kLockTries) return false;
    held.reset();
    if (attempt == kTurnWaitNoticeMilliseconds / kLockPollMilliseconds) tell();
    Sleep(kLockPollMilliseconds);
  }
}

// Looks at the file `target` as it is, links not followed. Returns true
// if it can be replaced safely, else false with the reason in `failure`.
bool may_replace(const std::wstring& target, FILE_BASIC_INFO& basic,
                 Failure& failure) {
  const HANDLE file = CreateFileW(
      target.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure = system_failure(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  const char* refusal = nullptr;
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
       !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                     sizeof tag))) {
    failure = system_failure(GetLastError());
    CloseHandle(file);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refusal = kNotRegularFile;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             IsReparseTagNameSurrogate(tag.ReparseTag)) {
    // Moving a file over a link would replace the link, not its target.
    refusal = "The file is a symbolic link";
  } else if (info.nNumberOfLinks > 1) {
    // Moving a file over it would silently split it from its other names.
    refusal = kMoreThanOneLink;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    refusal = "The file is read-only";
  }
  CloseHandle(file);
  if (refusal != nullptr) failure = {FailureKind::Failed, refusal};
  return refusal == nullptr;
}

std::unique_ptr<FileReplacement> WindowsFileSystem::begin_replacement(
    const std::string& path, Failure& failure) {
  if (!held_ || held_->opened_as != path) {
    failure = {FailureKind::Failed, kNotOpenedForReading};
    return nullptr;
  }
  std::unique_ptr<HeldFile> held = std::move(held_);
  std::wstring target = widen(path);
  FILE_BASIC_INFO basic;
  if (!may_replace(target, basic, failure)) return nullptr;

  // The path is a name in the current directory, so the temporary file
  // beside it is one too.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t state = static_cast<std::uint64_t>(counter.QuadPart) ^
                        (std::uint64_t{GetCurrentProcessId()} << 32);
  std::wstring temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE;
       ++attempt) {
    temp = L"." + target + L"." + random_suffix(state);
    if (temp.size() >= MAX_PATH) {
      code = ERROR_FILENAME_EXCED_RANGE;
      break;
    }
    PendingLock lock;
    // Shared for deletion, so that the control handler can remove it
    // while it is being written.
    file = CreateFileW(temp.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
                       FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    code = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
      g_pending[temp.copy(g_pending, MAX_PATH - 1)] = L'\0';
    else if (code != ERROR_FILE_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    failure = system_failure(code);
    return nullptr;
  }
  auto replacement = std::make_unique<WindowsReplacement>(
      std::move(held), file, temp, std::move(target));
  // The new file keeps the original's attributes (hidden, archive and the
  // like) and its creation time; its times of last access and change are
  // left to the system.
  FILE_BASIC_INFO keep = {};
  keep.CreationTime = basic.CreationTime;
  keep.FileAttributes =
      basic.FileAttributes &
      (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep.FileAttributes == 0) keep.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &keep, sizeof keep)) {
    failure = system_failure(GetLastError());
    return nullptr;
  }
  return replacement;
}

}  // namespace

void remove_pending_replacement() {
  // The lock is kept: the process is ending, and no replacement may start
  // or be put in place from now on.
  AcquireSRWLockExclusive(&g_pending_lock);
  if (g_pending[0] != L'\0') DeleteFileW(g_pending);
}

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<WindowsFileSystem>();
}

}  // namespace veko
