// The names the Windows file system makes and takes: file names between
// the ANSI code page and the system's wide characters, and the hex digits
// that tell the names of the run's mutex and temporary files apart.
#ifndef VEKO_PLATFORM_FILE_NAMES_WIN32_H_
#define VEKO_PLATFORM_FILE_NAMES_WIN32_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace veko::win32 {

// `text`, a file name in the ANSI code page, as the C library takes them,
// in wide characters; empty if it cannot be converted.
std::wstring widen(std::string_view text);

// The wide file name `wide` in the ANSI code page; empty if it is empty or
// cannot be converted.
std::string narrow(const wchar_t* wide);

// The last `count` hex digits of `value`.
std::wstring hex_digits(std::uint64_t value, int count);

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_FILE_NAMES_WIN32_H_
