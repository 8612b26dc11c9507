// What tells a file on Windows from others and from its earlier self: its
// volume and file index, its size and its times of last write and change.
#ifndef VEKO_PLATFORM_FILE_IDENTITY_WIN32_H_
#define VEKO_PLATFORM_FILE_IDENTITY_WIN32_H_

#include <windows.h>

#include <cstdint>
#include <string>

namespace veko::win32 {

// What tells a file from others and from its earlier self.
struct FileIdentity {
  BY_HANDLE_FILE_INFORMATION info = {};
  FILE_BASIC_INFO basic = {};
};

// Looks at the open `file`. Returns false, GetLastError() saying why, if
// it cannot be looked at.
bool identify(HANDLE file, FileIdentity& identity);

// Whether `a` and `b` are of the same file: the same volume and file index.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b);

// Looks at what `path` names, a link there followed only if `follow`,
// without keeping anyone from reading, writing or moving it. Returns
// false if it cannot be looked at.
bool identify_name(const std::wstring& path, bool follow,
                   FileIdentity& identity);

// The size of the file that `info` tells of.
std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info);

// Whether `path` names the file of `then`, a link there not followed, and
// that file's size and times of last write and change are those it had.
bool unchanged(const std::wstring& path, const FileIdentity& then);

// Whether the open `file` is the file of `then`, with the size and times
// of last write and change it had.
bool unchanged(HANDLE file, const FileIdentity& then);

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_FILE_IDENTITY_WIN32_H_
