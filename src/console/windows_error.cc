#include "console/windows_error.h"

#include <windows.h>

#include <cstdio>

namespace veko {

std::string windows_error_text(unsigned long code) {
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
        WideCharToMultiByte(437, 0, message, static_cast<int>(length), nullptr,
                            0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(437, 0, message, static_cast<int>(length), text.data(),
                        size, nullptr, nullptr);
  }
  if (text.empty()) {
    char number[32];
    std::snprintf(number, sizeof number, "Windows error %lu", code);
    text = number;
  }
  return text;
}

}  // namespace veko
