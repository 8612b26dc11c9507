// Taking the turn on a tagline file on Windows: waiting for the mutex
// named after the file, and the name of that mutex.
#include "platform/run_turn_win32.h"

#include <cstdint>
#include <string_view>

#include "platform/file_names_win32.h"

namespace veko::win32 {

bool RunTurn::take(const std::wstring& path) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name(path).c_str());
  if (mutex == nullptr) return true;
  switch (WaitForSingleObject(mutex, 0)) {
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

std::wstring RunTurn::mutex_name(const std::wstring& path) {
  wchar_t full[MAX_PATH];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
  const std::wstring name = in_capitals(length > 0 && length < MAX_PATH
                                            ? std::wstring_view(full, length)
                                            : std::wstring_view(path));
  std::uint64_t hash = 14695981039346656037u;
  for (const wchar_t c : name) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211u;
  }
  return L"Local\\veko-tagline-file-" + hex_digits(hash, 16);
}

}  // namespace veko::win32
