// Compares the capitals the programs make of a path, for the name of the
// mutex that gives runs their turn on a tagline file, with those of
// CharUpperBuffW, which earlier builds made them with: runs of both take
// turns only where the two agree. Every code unit of the basic plane
// alone, every surrogate pair, a table of paths and random strings of code
// units. Prints the first differences, the user's locale and the counts,
// and exits 0 when there is none.
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "platform/file_names_win32.h"

namespace {

std::wstring by_char_upper_buff(std::wstring_view name) {
  std::wstring capitals(name);
  CharUpperBuffW(capitals.data(), static_cast<DWORD>(capitals.size()));
  return capitals;
}

// The code units of `text`, in hex.
std::string units(std::wstring_view text) {
  std::string shown;
  for (const wchar_t unit : text) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %04X", static_cast<unsigned>(unit));
    shown += hex;
  }
  return shown;
}

class Comparison {
 public:
  // Compares the capitals of `name`, one of the kind `what`.
  void compare(const char* what, std::wstring_view name) {
    ++compared_;
    const std::wstring expected = by_char_upper_buff(name);
    const std::wstring made = veko::win32::in_capitals(name);
    if (expected != name) ++changed_;
    if (made == expected) return;
    if (++differ_ <= 20)
      std::printf("%s:%s\n  CharUpperBuffW:%s\n  the programs:%s\n", what,
                  units(name).substr(0, 200).c_str(),
                  units(expected).substr(0, 200).c_str(),
                  units(made).substr(0, 200).c_str());
  }

  int report() const {
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = L"";
    GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH);
    std::printf(
        "in the locale %ls, %ld names compared, %ld changed by "
        "CharUpperBuffW, %ld differ\n",
        locale, compared_, changed_, differ_);
    return differ_ == 0 ? 0 : 1;
  }

 private:
  long compared_ = 0;
  long changed_ = 0;
  long differ_ = 0;
};

// Paths users have: their folders in their own letters. MAX_PATH is 260
// with the terminating zero.
std::wstring table_path(std::wstring_view folder, std::size_t length) {
  std::wstring path = L"C:\\";
  while (path.size() + 12 < length) {
    path.append(folder);
    path += L'\\';
  }
  path.resize(length - 12, L'x');
  return path + L"\\taglines.mr";
}

}  // namespace

int main() {
  Comparison comparison;
  for (unsigned unit = 0; unit <= 0xFFFF; ++unit)
    comparison.compare("unit", std::wstring(1, static_cast<wchar_t>(unit)));
  for (unsigned high = 0xD800; high <= 0xDBFF; ++high) {
    for (unsigned low = 0xDC00; low <= 0xDFFF; ++low) {
      const wchar_t pair[] = {static_cast<wchar_t>(high),
                              static_cast<wchar_t>(low)};
      comparison.compare("pair", std::wstring_view(pair, 2));
    }
  }

  const std::wstring_view folders[] = {
      L"Users\\John Smith\\Documents\\Mail",
      L"Users\\José Müller\\Çà et là, ÆØÅ æøå ÿ µ ª º ð þ",
      L"Benutzer\\Straße\\STRASSE ß ẞ",
      L"Kullanıcılar\\İsmail Işık\\iIıİ",
      L"Χρήστες\\Σοφία σς ΐ ΰ ά",
      L"Пользователи\\Ёлка ёЁ Ђђ Її",
      L"ｔａｇｌｉｎｅｓ　ＦＵＬＬ\\ａｚＡＺ",
      L"ǅǆǄ ǈǉ ǲǳ ſ ﬀ ŉ",
      L"𐐨𐐩 Deseret\\😀 emoji\\𐳀 Old Hungarian\\𝒶 maths",
      L"Users\\山田太郎\\メール\\사용자",
      L"a\xD800 lone high\\\xDC00 lone low\\\xDC01\xD801 reversed",
      L"\\\\server\\share\\tag lines\\",
  };
  for (const std::wstring_view folder : folders) {
    for (const std::size_t length : {40, 120, MAX_PATH - 1, MAX_PATH, 400})
      comparison.compare("path", table_path(folder, length));
  }

  // Random strings of code units, most of them from the ranges of letters
  // above, some of any value.
  std::mt19937 random(26);
  const unsigned ranges[][2] = {
      {0x20, 0x7E},     {0xA0, 0x24F},    {0x370, 0x52F}, {0x1E00, 0x1FFF},
      {0xFF00, 0xFFEF}, {0xD800, 0xDFFF}, {0, 0xFFFF}};
  for (int i = 0; i < 20000; ++i) {
    std::wstring name(1 + random() % MAX_PATH, L'\0');
    for (wchar_t& unit : name) {
      const auto& range = ranges[random() % std::size(ranges)];
      unit =
          static_cast<wchar_t>(range[0] + random() % (range[1] - range[0] + 1));
    }
    comparison.compare("random", name);
  }
  return comparison.report();
}
