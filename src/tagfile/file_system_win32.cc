// The file system of Windows. A replacement is written to a new,
// exclusively created file beside the tagline file, flushed to disk and
// moved over it in one step once it is complete, so the tagline file is at
// every moment either the old or the complete new content. Names are
// matched without regard to letter case by the system itself.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "console/windows_error.h"
#include "tagfile/file_system.h"

namespace veko {
namespace {

std::string reason(DWORD error) { return windows_error_text(error); }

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

class WindowsReadFile : public ReadFile {
 public:
  WindowsReadFile(HANDLE file, std::size_t size) : file_(file), size_(size) {}
  ~WindowsReadFile() override { CloseHandle(file_); }

  long read(char* buffer, std::size_t size, std::string& error) override {
    DWORD got;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!::ReadFile(file_, buffer, want, &got, nullptr)) {
      error = reason(GetLastError());
      return -1;
    }
    return static_cast<long>(got);
  }

  std::size_t size_hint() const override { return size_; }

 private:
  HANDLE file_;
  std::size_t size_;
};

class WindowsReplacement : public FileReplacement {
 public:
  WindowsReplacement(HANDLE file, std::wstring temp, std::wstring target)
      : file_(file), temp_(std::move(temp)), target_(std::move(target)) {}

  ~WindowsReplacement() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) {
      PendingLock lock;
      DeleteFileW(temp_.c_str());
      g_pending[0] = L'\0';
    }
  }

  bool write(std::span<const std::string_view> pieces,
             std::string& error) override {
    for (std::string_view piece : pieces) {
      while (!piece.empty()) {
        DWORD written;
        const DWORD size =
            static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1 << 30));
        if (!WriteFile(file_, piece.data(), size, &written, nullptr)) {
          error = reason(GetLastError());
          return false;
        }
        if (written == 0) {
          error = reason(ERROR_WRITE_FAULT);
          return false;
        }
        piece.remove_prefix(written);
      }
    }
    return true;
  }

  bool commit(std::string& error) override {
    if (!FlushFileBuffers(file_)) {
      error = reason(GetLastError());
      return false;
    }
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
      error = reason(GetLastError());
      return false;
    }
    PendingLock lock;
    if (!MoveFileExW(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = reason(GetLastError());
      return false;
    }
    committed_ = true;
    g_pending[0] = L'\0';
    return true;
  }

 private:
  HANDLE file_;
  std::wstring temp_;
  std::wstring target_;
  bool committed_ = false;
};

// Eight hex digits that differ from run to run and from try to try.
std::wstring random_suffix(std::uint64_t& state) {
  state = state * 6364136223846793005u + 1442695040888963407u;
  wchar_t digits[9];
  const std::uint32_t value = static_cast<std::uint32_t>(state >> 32);
  for (int i = 0; i < 8; ++i)
    digits[i] = L"0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
  digits[8] = L'\0';
  return digits;
}

class WindowsFileSystem : public FileSystem {
 public:
  bool find(std::string_view name, std::string& found) override {
    found.assign(name);
    const std::wstring wide = widen(name);
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    // The entry's own spelling, so that replacing the file keeps its letter
    // case. A match through the short name of another file is not taken.
    if (CompareStringOrdinal(entry.cFileName, -1, wide.c_str(), -1, TRUE) ==
        CSTR_EQUAL)
      found = narrow(entry.cFileName);
    return true;
  }

  OpenStatus open_for_reading(const std::string& path,
                              std::unique_ptr<ReadFile>& file,
                              std::string& error) override {
    const HANDLE handle =
        CreateFileW(widen(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      error = reason(code);
      return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                 ? OpenStatus::NotFound
                 : OpenStatus::Failed;
    }
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileSizeEx(handle, &size)) {
      CloseHandle(handle);
      error = "Not a regular file";
      return OpenStatus::Failed;
    }
    file = std::make_unique<WindowsReadFile>(
        handle, static_cast<std::size_t>(size.QuadPart));
    return OpenStatus::Opened;
  }

  std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, std::string& error) override;
};

// Looks at the file `target` as it is, links not followed. Returns an
// empty string if it can be replaced safely, else the reason why not.
std::string replacement_refusal(const std::wstring& target,
                                FILE_BASIC_INFO& basic) {
  const HANDLE file = CreateFileW(
      target.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return reason(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  std::string refusal;
  if (!GetFileInformationByHandle(file, &info) ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                    sizeof basic) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
       !GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                     sizeof tag))) {
    refusal = reason(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refusal = "Not a regular file";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
             IsReparseTagNameSurrogate(tag.ReparseTag)) {
    // Moving a file over a link would replace the link, not its target.
    refusal = "The file is a symbolic link";
  } else if (info.nNumberOfLinks > 1) {
    // Moving a file over it would silently split it from its other names.
    refusal = "The file has more than one hard link";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    refusal = "The file is read-only";
  }
  CloseHandle(file);
  return refusal;
}

std::unique_ptr<FileReplacement> WindowsFileSystem::begin_replacement(
    const std::string& path, std::string& error) {
  std::wstring target = widen(path);
  FILE_BASIC_INFO basic;
  error = replacement_refusal(target, basic);
  if (!error.empty()) return nullptr;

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
    error = reason(code);
    return nullptr;
  }
  auto replacement =
      std::make_unique<WindowsReplacement>(file, temp, std::move(target));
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
    error = reason(GetLastError());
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
