// File names between the ANSI code page and wide characters, and the hex
// digits of the names the file system makes.
#include "platform/file_names_win32.h"

#include <windows.h>

namespace veko::win32 {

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

std::wstring hex_digits(std::uint64_t value, int count) {
  std::wstring digits(static_cast<std::size_t>(count), L'0');
  for (auto& digit : digits) {
    --count;
    digit = L"0123456789abcdef"[(value >> (4 * count)) & 0xF];
  }
  return digits;
}

}  // namespace veko::win32
