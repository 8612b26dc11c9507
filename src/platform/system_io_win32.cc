#include "platform/system_io_win32.h"

#include <algorithm>
#include <cstdio>

#include "platform/gathered_writes.h"

namespace veko {

std::string system_error_text(DWORD code) {
  wchar_t message[512];
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, message, sizeof message / sizeof message[0], nullptr);
  while (length > 0 &&
         (message[length - 1] == L'\r' || message[length - 1] == L'\n' ||
          message[length - 1] == L' '))
    --length;
  std::string text;
  if (length > 0) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length),
                            nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length),
                        text.data(), size, nullptr, nullptr);
  }
  if (text.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "Windows error %lu", code);
    text = number;
  }
  return text;
}

Failure system_failure(DWORD code) {
  return {FailureKind::Failed, system_error_text(code)};
}

DWORD write_all(HANDLE output, std::string_view text) {
  while (!text.empty()) {
    DWORD written;
    const DWORD piece =
        static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 30));
    if (!WriteFile(output, text.data(), piece, &written, nullptr))
      return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

DWORD write_all(HANDLE output, std::span<const WritePiece> pieces) {
  char buffer[32 << 10];
  return write_gathered<DWORD>(pieces, buffer,
                               [output](const char* data, std::size_t size) {
                                 return write_all(output, {data, size});
                               });
}

}  // namespace veko
