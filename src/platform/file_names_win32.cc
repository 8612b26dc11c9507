// File names between the ANSI code page and wide characters, the capitals
// and the hex digits of the mutex's name and the names of the files beside
// the tagline file.
#include "platform/file_names_win32.h"

#include <windows.h>

#include <algorithm>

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

std::wstring in_capitals(std::wstring_view name) {
  std::wstring capitals(name.size(), L'\0');
  const int length = static_cast<int>(name.size());
  // Without LCMAP_LINGUISTIC_CASING the mapping is the file system's, which
  // no locale changes.
  if (length == 0 ||
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), length,
                    capitals.data(), length, nullptr, nullptr, 0) != length)
    capitals.assign(name);
  return capitals;
}

std::wstring hex_digits(std::uint64_t value, int count) {
  std::wstring digits(static_cast<std::size_t>(count), L'0');
  for (auto& digit : digits) {
    --count;
    digit = L"0123456789abcdef"[(value >> (4 * count)) & 0xF];
  }
  return digits;
}

namespace {

constexpr std::wstring_view kLetters =
    L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kRandomLetters = 6;

// The part of `target` that the names beside it hold: all of it, or as
// much as fits a name of 255 characters beside the dot, the longer mark
// and the letters, cut before a character that takes two.
std::wstring_view kept_name(std::wstring_view target) {
  constexpr std::size_t kLongestKept =
      255 - 1 - kSetAsideMark.size() - kRandomLetters;
  if (target.size() <= kLongestKept) return target;
  std::size_t kept = kLongestKept;
  if (IS_HIGH_SURROGATE(target[kept - 1])) --kept;
  return target.substr(0, kept);
}

}  // namespace

std::wstring name_beside(std::wstring_view target, std::wstring_view mark,
                         std::uint64_t& state) {
  std::wstring name = L".";
  name += kept_name(target);
  name += mark;
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    name += kLetters[(state >> 33) % kLetters.size()];
  }
  return name;
}

bool is_new_file_name(std::wstring_view name, std::wstring_view target) {
  const std::wstring_view kept = kept_name(target);
  const std::size_t prefix = 1 + kept.size() + kNewFileMark.size();
  return name.size() == prefix + kRandomLetters && name[0] == L'.' &&
         name.substr(1, kept.size()) == kept &&
         name.substr(1 + kept.size(), kNewFileMark.size()) == kNewFileMark &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix),
                     name.end(), [](wchar_t c) {
                       return kLetters.find(c) != std::wstring_view::npos;
                     });
}

}  // namespace veko::win32
