#include "platform/terminfo_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

// The entry is read from the database directly rather than through the
// terminfo library: loading that library costs a run on a terminal more
// than all the rest of the run. What is read and how padding is written
// follow the library, so that the sequences are the same byte for byte.

namespace veko {
namespace {

// The compiled form: a header of six 16-bit numbers (magic, then the sizes
// of the names, booleans, numbers, string offsets and string table), each
// part after it, little-endian.
constexpr int kMagic = 0432;                  // numbers of 16 bits
constexpr int kMagicWideNumbers = 01036;      // numbers of 32 bits
constexpr std::size_t kLargestEntry = 32768;  // what the library reads
constexpr std::size_t kLongestName = 512;
// Where the system keeps the database, in the order looked at; an empty
// folder in TERMINFO_DIRS stands for the last.
constexpr const char* kSystemFolders =
    "/etc/terminfo:/lib/terminfo:/usr/share/terminfo";
constexpr const char* kSystemFolder = "/usr/share/terminfo";

// The standard capabilities used, by their place in the entry.
constexpr int kGenericType = 6;  // booleans
constexpr int kHardCopy = 7;
constexpr int kNoPadChar = 25;
constexpr int kClearScreen = 5;  // strings
constexpr int kCursorInvisible = 13;
constexpr int kCursorNormal = 16;
constexpr int kPadChar = 104;

int read_short(const unsigned char* p) {
  return static_cast<std::int16_t>(p[0] | p[1] << 8);
}

// A compiled entry, looked at where it lies.
class Entry {
 public:
  // Takes the parts of `bytes`; false if they do not fit in it.
  bool parse(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 12) return false;
    const int magic = read_short(data) & 0xFFFF;
    if (magic != kMagic && magic != kMagicWideNumbers) return false;
    number_width_ = magic == kMagic ? 2 : 4;
    const int names = read_short(data + 2);
    booleans_ = read_short(data + 4);
    numbers_ = read_short(data + 6);
    strings_ = read_short(data + 8);
    table_size_ = read_short(data + 10);
    if (names < 0 || booleans_ < 0 || numbers_ < 0 || strings_ < 0 ||
        table_size_ < 0)
      return false;
    std::size_t at = 12 + static_cast<std::size_t>(names);
    booleans_at_ = data + at;
    at += static_cast<std::size_t>(booleans_);
    if (at > size) return false;
    // The numbers begin on an even byte.
    at += (names + booleans_) % 2;
    at += static_cast<std::size_t>(numbers_) * number_width_;
    if (at > size && numbers_ > 0) return false;
    if (strings_ == 0) return true;
    offsets_at_ = data + at;
    at += static_cast<std::size_t>(strings_) * 2;
    table_at_ = reinterpret_cast<const char*>(data + at);
    return at + static_cast<std::size_t>(table_size_) <= size;
  }

  // A boolean is set only where its byte is 1; any other value, the
  // cancelled mark among them, leaves it unset, as the library reads it.
  bool flag(int i) const { return i < booleans_ && booleans_at_[i] == 1; }

  // Where the string lies in the table, or -1 where the entry lacks it (or
  // cancels it, or it does not end in the table).
  int offset(int i) const {
    if (i >= strings_) return -1;
    const int at = read_short(offsets_at_ + 2 * static_cast<std::ptrdiff_t>(i));
    if (at < 0 || at >= table_size_) return -1;
    if (std::memchr(table_at_ + at, '\0',
                    static_cast<std::size_t>(table_size_ - at)) == nullptr)
      return -1;
    return at;
  }

  // The string, or empty where the entry lacks it.
  std::string text(int i) const {
    const int at = offset(i);
    return at < 0 ? std::string() : std::string(table_at_ + at);
  }

 private:
  int number_width_ = 2;
  int booleans_ = 0;
  int numbers_ = 0;
  int strings_ = 0;
  int table_size_ = 0;
  const unsigned char* booleans_at_ = nullptr;
  const unsigned char* offsets_at_ = nullptr;
  const char* table_at_ = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How the padding of a capability is written.
struct Padding {
  bool by_waiting = false;  // the terminal takes no pad characters
  char pad = '\0';
  long baud_rate = 0;
};

// The library sends a character in the time of nine bits.
constexpr std::int32_t kBitsACharacter = 9;

// The number of pad characters that take `tenths` tenths of a millisecond
// at `baud_rate`. It is worked out as the library works it out, in 32-bit
// numbers that wrap (`tenths` too was gathered so), and a delay whose
// wrapped count is not above zero pads nothing.
std::size_t pad_count(std::uint32_t tenths, long baud_rate) {
  const std::int32_t milliseconds = static_cast<std::int32_t>(tenths) / 10;
  if (milliseconds <= 0) return 0;
  const std::uint32_t product = static_cast<std::uint32_t>(milliseconds) *
                                static_cast<std::uint32_t>(baud_rate);
  const std::int32_t count =
      static_cast<std::int32_t>(product) / (kBitsACharacter * 1000);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// Writes `capability` as it is sent to the terminal: each delay "$<n>" (in
// milliseconds, with a tenth, "*" and "/" after it) as the pad characters
// that take that long at the terminal's speed, or as nothing where the
// terminal is waited for instead. A hostile entry's delays could ask for
// gigabytes: the padding of one capability stops at what a second takes.
std::string expand(const std::string& capability, const Padding& padding) {
  std::string out;
  std::size_t padding_left =
      padding.baud_rate > 0
          ? static_cast<std::size_t>(padding.baud_rate / kBitsACharacter)
          : 0;
  const char* s = capability.c_str();
  while (*s != '\0') {
    if (*s != '$') {
      out.push_back(*s);
    } else if (*++s != '<') {
      out.push_back('$');
      if (*s != '\0') out.push_back(*s);
    } else {
      ++s;
      if ((!is_digit(*s) && *s != '.') ||
          std::string_view(s).find('>') == std::string_view::npos) {
        out += "$<";
        continue;
      }
      std::uint32_t tenths = 0;
      for (; is_digit(*s); ++s)
        tenths = tenths * 10 + static_cast<std::uint32_t>(*s - '0');
      tenths *= 10;
      if (*s == '.') {
        ++s;
        if (is_digit(*s)) tenths += static_cast<std::uint32_t>(*s++ - '0');
        while (is_digit(*s)) ++s;
      }
      // "*" multiplies by the lines affected, which are one; "/" makes the
      // delay mandatory, and every delay is written anyway.
      while (*s == '*' || *s == '/') ++s;
      if (!padding.by_waiting && padding.baud_rate > 0) {
        const std::size_t count =
            std::min(pad_count(tenths, padding.baud_rate), padding_left);
        out.append(count, padding.pad);
        padding_left -= count;
      }
    }
    if (*s == '\0') break;
    ++s;
  }
  return out;
}

// The speeds a terminal may be set to, in bits a second.
struct Speed {
  speed_t code;
  long baud;
};
constexpr Speed kSpeeds[] = {
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
#ifdef B57600
    {B57600, 57600},
#endif
#ifdef B115200
    {B115200, 115200},
#endif
#ifdef B230400
    {B230400, 230400},
#endif
#ifdef B460800
    {B460800, 460800},
#endif
#ifdef B500000
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
#endif
};

// The speed of the terminal on `fd` in bits a second: 0 where it is no
// terminal, -1 for a speed the table lacks.
long baud_rate(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return 0;
  const speed_t code = ::cfgetospeed(&settings);
  for (const Speed& speed : kSpeeds) {
    if (speed.code == code) return speed.baud;
  }
  return -1;
}

// Reads the entry of `term` under `folder`, in the file named by the type
// under the folder named by its first character, at most as much of it as
// the library reads. False if there is none, or it is no regular file: the
// entry may be anyone's, and a named pipe or a device in its place must not
// hold the run up.
bool read_entry(const std::string& folder, const char* term,
                std::string& entry) {
  const std::string path = folder + '/' + term[0] + '/' + term;
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  entry.resize(
      std::min(static_cast<std::size_t>(status.st_size), kLargestEntry));
  std::size_t filled = 0;
  while (filled < entry.size()) {
    const ssize_t got =
        ::read(fd, entry.data() + filled, entry.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  entry.resize(filled);
  return filled > 0;
}

}  // namespace

bool sequences_from_entry(std::string_view bytes, long baud_rate,
                          TerminalSequences& sequences) {
  sequences = {};
  Entry entry;
  if (!entry.parse(bytes)) return false;
  // The library refuses a generic terminal and a hard-copy one.
  if (entry.flag(kGenericType) || entry.flag(kHardCopy)) return true;
  const std::string pad_char = entry.text(kPadChar);
  Padding padding;
  padding.pad = pad_char.empty() ? '\0' : pad_char[0];
  padding.by_waiting = entry.flag(kNoPadChar);
  padding.baud_rate = baud_rate;
  // Without a screen of its own the library pads every delay, whatever
  // flow control or the padding speed say.
  const auto sequence = [&](int i) { return expand(entry.text(i), padding); };
  sequences.hide_cursor_sequence = sequence(kCursorInvisible);
  sequences.clear_screen_sequence = sequence(kClearScreen);
  sequences.normal_cursor_sequence = sequence(kCursorNormal);
  return true;
}

TerminalSequences terminal_sequences(const char* term, int fd) {
  const std::string_view name = term;
  if (name.empty() || name.size() > kLongestName || name == "." ||
      name == ".." || name.find_first_of("/:") != std::string_view::npos)
    return {};
  // The environment chooses the database only for a program that runs with
  // its user's own rights.
  std::vector<std::string> folders;
  if (const char* folder = ::secure_getenv("TERMINFO"); folder && *folder)
    folders.emplace_back(folder);
  if (const char* home = ::secure_getenv("HOME"); home != nullptr)
    folders.push_back(std::string(home) + "/.terminfo");
  const auto add_list = [&folders](std::string_view list) {
    for (;;) {
      const std::size_t end = list.find(':');
      // An empty folder in the list stands for the system's own.
      const std::string_view folder = list.substr(0, end);
      folders.emplace_back(folder.empty() ? kSystemFolder : folder);
      if (end == std::string_view::npos) return;
      list.remove_prefix(end + 1);
    }
  };
  if (const char* list = ::secure_getenv("TERMINFO_DIRS"); list != nullptr)
    add_list(list);
  add_list(kSystemFolders);
  const long speed = baud_rate(fd);
  std::string entry;
  TerminalSequences sequences;
  for (const std::string& folder : folders) {
    // A folder without a sound entry passes the search on to the next.
    if (read_entry(folder, term, entry) &&
        sequences_from_entry(entry, speed, sequences))
      break;
  }
  return sequences;
}

}  // namespace veko
