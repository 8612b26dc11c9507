// The replacement of the tagline file on Windows: the look at the file
// before it is begun, the new file created exclusively beside it, and the
// move over it, each try of which comes after a look at the name; and the
// removal of the new file by the console control handler.
#include "platform/replacement_win32.h"

#include <windows.h>

#include <cstdint>
#include <utility>

#include "platform/file_identity_win32.h"
#include "platform/file_names_win32.h"
#include "platform/system_io_win32.h"

namespace veko {
namespace {

// The temporary file of the replacement in progress and what tells it from
// others, for the console control handler, which runs on a thread of its
// own; the name is empty when there is none. The lock is held while a
// temporary file is created, moved or removed, so that the handler always
// knows its name.
SRWLOCK g_pending_lock = SRWLOCK_INIT;
wchar_t g_pending[MAX_PATH];
BY_HANDLE_FILE_INFORMATION g_pending_made;
// Whether a replacement has been put in place; set with the lock held.
bool g_replaced = false;

class PendingLock {
 public:
  PendingLock() { AcquireSRWLockExclusive(&g_pending_lock); }
  ~PendingLock() { ReleaseSRWLockExclusive(&g_pending_lock); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

}  // namespace

namespace win32 {
namespace {

// Whether `temp` still names the new file that `made` tells of. Others
// who may change the directory can move it away while it is written, and
// put a file of theirs under its name.
bool is_made(const std::wstring& temp, const BY_HANDLE_FILE_INFORMATION& made) {
  FileIdentity now;
  return identify_name(temp, false, now) && same_file(now.info, made);
}

// Removes `temp` if it still names the new file that `made` tells of.
void remove_if_made(const std::wstring& temp,
                    const BY_HANDLE_FILE_INFORMATION& made) {
  if (is_made(temp, made)) DeleteFileW(temp.c_str());
}

// Whether another program has `target` open in a way that keeps it from
// being replaced: the system then refuses to open it for deletion for
// sharing's sake, where a file the user may not replace is refused for
// want of access.
bool held_open(const std::wstring& target) {
  const HANDLE file = CreateFileW(
      target.c_str(), DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

// Moves `temp`, the new file that `made` tells of, over `target`, trying
// again while others have the target open, each time only if `target`
// still leads to the file of `original` as it was and `temp` to the new
// file. Returns true once moved; else false with `failure` Changed, InUse
// if another program kept the target open for every try, or Failed and
// the system's reason.
bool move_over(const std::wstring& temp, const BY_HANDLE_FILE_INFORMATION& made,
               const std::wstring& target, const FileIdentity& original,
               Failure& failure) {
  for (int attempt = 1;; ++attempt) {
    if (!unchanged(target, original) || !is_made(temp, made)) {
      failure = {FailureKind::Changed, {}};
      return false;
    }
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return true;
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) {
      failure = system_failure(code);
      return false;
    }
    if (attempt == kInUseTries) {
      // A file held open without sharing its deletion refuses the move
      // with the same error as one the user may not replace.
      failure = held_open(target) ? Failure{FailureKind::InUse, {}}
                                  : in_use_or_failed(code);
      return false;
    }
    Sleep(kLockPollMilliseconds);
  }
}

class WindowsReplacement : public FileReplacement {
 public:
  WindowsReplacement(std::unique_ptr<HeldFile> original, HANDLE file,
                     std::wstring temp, const BY_HANDLE_FILE_INFORMATION& made,
                     std::wstring target)
      : original_(std::move(original)),
        file_(file),
        temp_(std::move(temp)),
        made_(made),
        target_(std::move(target)) {}
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  ~WindowsReplacement() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) {
      PendingLock lock;
      remove_if_made(temp_, made_);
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
    if (!move_over(temp_, made_, target_, original_->identity, failure))
      return false;
    committed_ = true;
    g_replaced = true;
    g_pending[0] = L'\0';
    return true;
  }

 private:
  std::unique_ptr<HeldFile> original_;
  HANDLE file_;
  std::wstring temp_;
  BY_HANDLE_FILE_INFORMATION made_;
  std::wstring target_;
  bool committed_ = false;
};

// Eight hex digits that differ from run to run and from try to try.
std::wstring random_suffix(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  return hex_digits(state >> 32, 8);
}

// The reason not to replace the file that `info` and `tag` tell of, or
// null if there is none.
const char* refusal_of(const BY_HANDLE_FILE_INFORMATION& info,
                       const FILE_ATTRIBUTE_TAG_INFO& tag) {
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return kNotRegularFile;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(tag.ReparseTag)) {
    // Moving a file over a link would replace the link, not its target.
    return "The file is a symbolic link";
  }
  if (info.nNumberOfLinks > 1) {
    // Moving a file over it would silently split it from its other names.
    return kMoreThanOneLink;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
    return "The file is read-only";
  return nullptr;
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
  const char* const refusal = refusal_of(info, tag);
  CloseHandle(file);
  if (refusal != nullptr) failure = {FailureKind::Failed, refusal};
  return refusal == nullptr;
}

// Creates a new file beside `target` under a name of its own, `temp`,
// which the control handler is told, as it is told what tells the file
// from others, `made`. Returns its handle, or INVALID_HANDLE_VALUE with
// the error in `code`.
HANDLE create_temporary(const std::wstring& target, std::wstring& temp,
                        BY_HANDLE_FILE_INFORMATION& made, DWORD& code) {
  // The path is a name in the current directory, so the temporary file
  // beside it is one too.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t state = static_cast<std::uint64_t>(counter.QuadPart) ^
                        (std::uint64_t{GetCurrentProcessId()} << 32);
  HANDLE file = INVALID_HANDLE_VALUE;
  code = 0;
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
    if (file == INVALID_HANDLE_VALUE) {
      if (code != ERROR_FILE_EXISTS) break;
      continue;
    }
    if (!GetFileInformationByHandle(file, &made)) {
      // Made by this run a moment ago, and still open.
      code = GetLastError();
      CloseHandle(file);
      DeleteFileW(temp.c_str());
      return INVALID_HANDLE_VALUE;
    }
    g_pending[temp.copy(g_pending, MAX_PATH - 1)] = L'\0';
    g_pending_made = made;
  }
  return file;
}

// Gives the new `file` the original's attributes (hidden, archive and the
// like) and its creation time, from `basic`; its times of last access and
// change are left to the system. Returns false if the system refuses.
bool keep_attributes(HANDLE file, const FILE_BASIC_INFO& basic) {
  FILE_BASIC_INFO keep = {};
  keep.CreationTime = basic.CreationTime;
  keep.FileAttributes =
      basic.FileAttributes &
      (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep.FileAttributes == 0) keep.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &keep, sizeof keep);
}

}  // namespace

std::unique_ptr<FileReplacement> replace_held_file(
    std::unique_ptr<HeldFile> held, const std::string& path, Failure& failure) {
  std::wstring target = widen(path);
  FILE_BASIC_INFO basic;
  if (!may_replace(target, basic, failure)) return nullptr;
  std::wstring temp;
  BY_HANDLE_FILE_INFORMATION made;
  DWORD code = 0;
  const HANDLE file = create_temporary(target, temp, made, code);
  if (file == INVALID_HANDLE_VALUE) {
    failure = system_failure(code);
    return nullptr;
  }
  auto replacement = std::make_unique<WindowsReplacement>(
      std::move(held), file, temp, made, std::move(target));
  if (!keep_attributes(file, basic)) {
    failure = system_failure(GetLastError());
    return nullptr;
  }
  return replacement;
}

bool remove_unless_replaced() {
  AcquireSRWLockExclusive(&g_pending_lock);
  if (g_replaced) {
    ReleaseSRWLockExclusive(&g_pending_lock);
    return true;
  }
  // The lock is kept: the process is ending, and no replacement may start
  // or be put in place from now on.
  if (g_pending[0] != L'\0') remove_if_made(g_pending, g_pending_made);
  return false;
}

}  // namespace win32

void remove_pending_replacement() { (void)win32::remove_unless_replaced(); }

}  // namespace veko
