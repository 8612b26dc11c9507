// Looking at a file on Windows, by handle or by name, to tell it from
// others and from its earlier self.
#include "platform/file_identity_win32.h"

namespace veko::win32 {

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

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
}

namespace {

// Whether `now` and `then` tell of one file with one size and the same
// times of last write and change.
bool same_state(const FileIdentity& now, const FileIdentity& then) {
  return same_file(now.info, then.info) &&
         size_of(now.info) == size_of(then.info) &&
         now.basic.LastWriteTime.QuadPart ==
             then.basic.LastWriteTime.QuadPart &&
         now.basic.ChangeTime.QuadPart == then.basic.ChangeTime.QuadPart;
}

}  // namespace

bool unchanged(const std::wstring& path, const FileIdentity& then) {
  FileIdentity now;
  return identify_name(path, false, now) && same_state(now, then);
}

bool unchanged(HANDLE file, const FileIdentity& then) {
  FileIdentity now;
  return identify(file, now) && same_state(now, then);
}

}  // namespace veko::win32
