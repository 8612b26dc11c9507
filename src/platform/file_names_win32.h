// The names the Windows file system makes and takes: file names between
// the ANSI code page and the system's wide characters, a name in capitals
// and the hex digits of the run's mutex, and the names of the files a run
// makes beside the tagline file.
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

// `name` in capitals, by the system's own table of letter case, the one
// that file names are told apart by, which no locale changes (i becomes I
// for Turkish users too, and the dotless i stays as it is), its length
// kept: the capitals that CharUpperBuffW makes, without loading the user
// interface's library that it belongs to. A name the system cannot map
// stays as it is.
std::wstring in_capitals(std::wstring_view name);

// The last `count` hex digits of `value`.
std::wstring hex_digits(std::uint64_t value, int count);

// What the name of a file a run makes beside the tagline file has after
// the tagline file's name: the new file's mark, and the mark of the
// tagline file itself while it is set aside for the new one to take its
// name.
inline constexpr std::wstring_view kNewFileMark = L".veko-";
inline constexpr std::wstring_view kSetAsideMark = L".veko-old-";

// A name for a file beside `target`: a dot, as much of the target's name
// as leaves room in a name of 255 characters, `mark` and six letters or
// digits drawn from `state`, which it moves on, so that each call gives
// another name.
std::wstring name_beside(std::wstring_view target, std::wstring_view mark,
                         std::uint64_t& state);

// Whether `name` is one that name_beside() could give for `target` with
// kNewFileMark.
bool is_new_file_name(std::wstring_view name, std::wstring_view target);

}  // namespace veko::win32

#endif  // VEKO_PLATFORM_FILE_NAMES_WIN32_H_
