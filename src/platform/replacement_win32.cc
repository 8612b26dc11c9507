// The replacement of the tagline file on Windows: the look at the file
// before it is begun, the removal of the new files of runs ended by force,
// the new file created exclusively beside the tagline file, and the moves
// that put it in the tagline file's place; and the removal of the new file
// by the console control handler.
//
// Why another program's save is never lost to a run: from the read on,
// the tagline file is open through a handle that shares no writing, so no
// program can write it, and the system moves no file over a file that is
// open. To put the new file in place the run opens the new file and the
// tagline file for deletion, sharing neither writing nor deletion, and
// looks at each through its handle: from then on no one can write,
// move or remove either, so each is what the look saw until the run lets
// go. Through those handles the tagline file is moved aside under a name
// of its own, and the new file moved to the name it leaves free, only if
// the name is still free: a file another program put there in the moment
// between stands, the tagline file as it was stays aside, and the run says
// the file changed. Only once the name leads to the run's own new file, of
// the size it was written with, is the set-aside file removed. Should
// another program keep the tagline file from being opened so, the run
// lets go of its handle, so that the program may save through its own,
// and tries again; the look through the new handle sees such a save. At
// every moment the taglines are under the file's name, or, for the moment
// between the two moves, under the set-aside name, which the documents
// tell of.
#include "platform/replacement_win32.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

// A handle of the replacement's, closed when it goes.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle held, if there is one, and holds `handle`.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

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

// Opens `path`, a link there not followed, to be moved or removed, sharing
// only its reading: while the handle is open no one can write the file,
// move it, remove it or move another file over it. Returns
// INVALID_HANDLE_VALUE, GetLastError() saying why, if it cannot be had.
HANDLE open_to_move(const std::wstring& path) {
  return CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Marks the open `file` to be removed once the last handle on it is closed.
// Returns false if the system refuses.
bool remove_when_closed(HANDLE file) {
  FILE_DISPOSITION_INFO remove = {};
  remove.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &remove,
                                    sizeof remove);
}

// Whether `code` says that a name is taken.
bool is_taken(DWORD code) {
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
}

// A name of the current directory in the form a rename through a handle
// takes, made before it is needed, so that the rename is one call.
class NewName {
 public:
  explicit NewName(const std::wstring& name) {
    // The full path in the system's own form, which every version takes.
    const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0) return;
    std::wstring path(length, L'\0');
    const DWORD got =
        GetFullPathNameW(name.c_str(), length, path.data(), nullptr);
    if (got == 0 || got >= length) return;
    path.resize(got);
    path.insert(0, L"\\??\\");
    // The name ends in a null character, which some versions read up to.
    bytes_ = offsetof(FILE_RENAME_INFO, FileName) +
             (path.size() + 1) * sizeof(wchar_t);
    storage_ = std::make_unique<std::uint64_t[]>(
        (bytes_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* const info = reinterpret_cast<FILE_RENAME_INFO*>(storage_.get());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, path.c_str(),
                (path.size() + 1) * sizeof(wchar_t));
  }

  // Gives the file open as `file` this name, unless a file has it already.
  // Returns false, GetLastError() saying why, is_taken() of it for a name
  // that is taken, if it is not renamed.
  bool give(HANDLE file) const {
    if (!storage_) return false;
    return SetFileInformationByHandle(file, FileRenameInfo, storage_.get(),
                                      static_cast<DWORD>(bytes_));
  }

 private:
  std::unique_ptr<std::uint64_t[]> storage_;  // a FILE_RENAME_INFO
  std::size_t bytes_ = 0;
};

// The new file and the tagline file, each once it is open to be moved.
struct MovedFiles {
  OwnedHandle new_file;
  OwnedHandle original;
};

// What makes up a replacement's commit: the new file `temp`, that `made`
// tells of, of `written` bytes, and the tagline file `target`, open as
// `held`.
struct Move {
  const std::wstring& temp;
  const BY_HANDLE_FILE_INFORMATION& made;
  std::uint64_t written;
  const std::wstring& target;
  WindowsHeldFile& held;
};

// Opens the new file and the tagline file of `move` to be moved, into
// `files`, trying again while another program keeps either from being
// had, each time only if the names still lead to the new file and to the
// tagline file as it was read. While the tagline file is kept from it,
// the run lets go of `held`, so that the program that keeps it may write
// it. Returns nothing once both are open; else the failure Changed, InUse
// if another program kept one for every try, or Failed and the system's
// reason.
std::optional<Failure> open_both(const Move& move, MovedFiles& files) {
  const FileIdentity& read = move.held.identity;
  for (int attempt = 1;; ++attempt) {
    if (!is_made(move.temp, move.made) ||
        (!files.original.valid() && !unchanged(move.target, read))) {
      return Failure{FailureKind::Changed};
    }
    DWORD code = 0;
    if (!files.new_file.valid()) {
      files.new_file.reset(open_to_move(move.temp));
      FileIdentity now;
      if (!files.new_file.valid()) {
        code = GetLastError();
      } else if (!identify(files.new_file.get(), now) ||
                 !same_file(now.info, move.made) ||
                 size_of(now.info) != move.written) {
        return Failure{FailureKind::Changed};
      }
    }
    if (code == 0 && !files.original.valid()) {
      files.original.reset(open_to_move(move.target));
      if (!files.original.valid()) {
        code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) move.held.close();
      } else if (!unchanged(files.original.get(), read)) {
        return Failure{FailureKind::Changed};
      }
    }
    if (code == 0) return std::nullopt;
    if (code != ERROR_SHARING_VIOLATION) {
      // Moved away or removed since the look a moment ago.
      return code == ERROR_FILE_NOT_FOUND ? Failure{FailureKind::Changed}
                                          : system_failure(code);
    }
    if (attempt == kInUseTries) return Failure{FailureKind::InUse};
    Sleep(kWaitPollMilliseconds);
  }
}

// Moves the tagline file, open as `original`, aside beside `target` under
// a name drawn from `state`. Returns false, GetLastError() saying why, if
// it stays where it is.
bool set_aside(HANDLE original, const std::wstring& target,
               std::uint64_t& state) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (NewName(name_beside(target, kSetAsideMark, state)).give(original))
      return true;
    if (!is_taken(GetLastError())) return false;
  }
  return false;
}

class WindowsReplacement : public SteppedReplacement {
 public:
  WindowsReplacement(std::unique_ptr<WindowsHeldFile> original, HANDLE file,
                     std::wstring temp, const BY_HANDLE_FILE_INFORMATION& made,
                     std::wstring target, std::uint64_t state)
      : original_(std::move(original)),
        file_(file),
        temp_(std::move(temp)),
        made_(made),
        target_(std::move(target)),
        state_(state) {}
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  ~WindowsReplacement() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!moved_) {
      PendingLock lock;
      remove_if_made(temp_, made_);
      g_pending[0] = L'\0';
    }
  }

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    const DWORD code = write_all(file_, pieces);
    if (code != 0) {
      failure = system_failure(code);
      return false;
    }
    for (const WritePiece& piece : pieces) written_ += piece.size;
    return true;
  }

 protected:
  bool finish(Failure& failure) override {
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
    return true;
  }

  bool put_in_place(Failure& failure) override {
    PendingLock lock;
    MovedFiles files;
    if (std::optional<Failure> kept =
            open_both({temp_, made_, written_, target_, *original_}, files)) {
      failure = std::move(*kept);
      return false;
    }
    const NewName target(target_);
    if (!set_aside(files.original.get(), target_, state_)) {
      failure = system_failure(GetLastError());
      return false;
    }
    if (!target.give(files.new_file.get())) {
      const DWORD code = GetLastError();
      // A file that another program put under the name in the moment
      // since stands, and the tagline file as it was stays aside.
      if (is_taken(code) ||
          (!target.give(files.original.get()) && is_taken(GetLastError()))) {
        failure = {FailureKind::Changed};
      } else {
        failure = system_failure(code);
      }
      return false;
    }
    moved_ = true;
    g_replaced = true;
    g_pending[0] = L'\0';
    // The new file cannot be written, moved or removed while it is held,
    // but others who may change the folder could have gone round that.
    FileIdentity now;
    if (!identify_name(target_, false, now) || !same_file(now.info, made_) ||
        size_of(now.info) != written_) {
      failure = {FailureKind::Changed};
      return false;
    }
    // Should it fail, the tagline file as it was stays aside.
    (void)remove_when_closed(files.original.get());
    return true;
  }

 private:
  std::unique_ptr<WindowsHeldFile> original_;
  HANDLE file_;
  std::wstring temp_;
  BY_HANDLE_FILE_INFORMATION made_;
  std::wstring target_;
  // What the names of the files beside the tagline file are drawn from.
  std::uint64_t state_;
  std::uint64_t written_ = 0;
  // Whether the new file has been moved to the tagline file's name.
  bool moved_ = false;
};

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

// Looks at the file `target` as it is, links not followed, with its
// attributes and times in `basic`. Returns the failure, with the reason,
// if it cannot be replaced safely.
std::optional<Failure> may_replace(const std::wstring& target,
                                   FILE_BASIC_INFO& basic) {
  const HANDLE file = CreateFileW(
      target.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return system_failure(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
       !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                     sizeof tag))) {
    Failure failure = system_failure(GetLastError());
    CloseHandle(file);
    return failure;
  }
  const char* const refusal = refusal_of(info, tag);
  CloseHandle(file);
  if (refusal != nullptr) return Failure{FailureKind::Failed, refusal};
  return std::nullopt;
}

// Removes the new files that runs on `target` left beside it when they
// were ended by force: each a regular file of one link, under a name that
// is_new_file_name() takes for `target`, and only if no other program has
// it open, which opening it without sharing anything tells. A run's new
// file in progress is open, and a file of another name, another kind or
// more links is not looked at.
void remove_leftovers(const std::wstring& target) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileExW(L".*", FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!is_new_file_name(entry.cFileName, target)) continue;
    const HANDLE file = CreateFileW(
        entry.cFileName, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(file) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        info.nNumberOfLinks == 1)
      (void)remove_when_closed(file);
    CloseHandle(file);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

// The new file of a replacement as it was made: its handle, or
// INVALID_HANDLE_VALUE with the error in `code`; its name; and what tells
// it from other files.
struct Temporary {
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  std::wstring name;
  BY_HANDLE_FILE_INFORMATION made = {};
};

// Creates a new file beside `target` under a name of its own, drawn from
// `state`, which the control handler is told, as it is told what tells
// the file from others.
Temporary create_temporary(const std::wstring& target, std::uint64_t& state) {
  // The path is a name in the current directory, so the temporary file
  // beside it is one too.
  Temporary temp;
  for (int attempt = 0; attempt < 100 && temp.file == INVALID_HANDLE_VALUE;
       ++attempt) {
    temp.name = name_beside(target, kNewFileMark, state);
    if (temp.name.size() >= MAX_PATH) {
      temp.code = ERROR_FILENAME_EXCED_RANGE;
      break;
    }
    PendingLock lock;
    // Shared for deletion, so that the control handler can remove it
    // while it is being written.
    temp.file = CreateFileW(
        temp.name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    temp.code = GetLastError();
    if (temp.file == INVALID_HANDLE_VALUE) {
      if (temp.code != ERROR_FILE_EXISTS) break;
      continue;
    }
    if (!GetFileInformationByHandle(temp.file, &temp.made)) {
      // Made by this run a moment ago, and still open.
      temp.code = GetLastError();
      CloseHandle(temp.file);
      DeleteFileW(temp.name.c_str());
      temp.file = INVALID_HANDLE_VALUE;
      return temp;
    }
    g_pending[temp.name.copy(g_pending, MAX_PATH - 1)] = L'\0';
    g_pending_made = temp.made;
  }
  return temp;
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
    std::unique_ptr<WindowsHeldFile> held, const std::string& path,
    Failure& failure) {
  std::wstring target = widen(path);
  FILE_BASIC_INFO basic;
  if (std::optional<Failure> refusal = may_replace(target, basic)) {
    failure = std::move(*refusal);
    return nullptr;
  }
  remove_leftovers(target);
  // Names that differ from run to run and from try to try.
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  std::uint64_t state = static_cast<std::uint64_t>(counter.QuadPart) ^
                        (std::uint64_t{GetCurrentProcessId()} << 32);
  Temporary temp = create_temporary(target, state);
  if (temp.file == INVALID_HANDLE_VALUE) {
    failure = system_failure(temp.code);
    return nullptr;
  }
  auto replacement = std::make_unique<WindowsReplacement>(
      std::move(held), temp.file, std::move(temp.name), temp.made,
      std::move(target), state);
  if (!keep_attributes(temp.file, basic)) {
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
