// The calls of DOS on files by name and by handle that the file system
// makes.
#include "platform/file_calls_dos.h"

#include <algorithm>
#include <utility>

namespace veko::dos {
namespace {

// The attributes a search for the tagline file matches.
constexpr std::uint16_t kFileAttributes = kReadOnly | kHidden | kSystem;

}  // namespace

bool make_name(std::string_view text, Name& name) {
  if (text.size() >= name.size() || text.find('\0') != text.npos) return false;
  std::fill(name.begin(), name.end(), '\0');
  std::copy(text.begin(), text.end(), name.begin());
  return true;
}

Error name_call(std::uint16_t ax, const Name& name, Registers& r) {
  r.ax = ax;
  point(name.data(), r.ds, r.dx);
  return call(r) ? 0 : r.ax;
}

Error get_attributes(const Name& name, std::uint16_t& attributes) {
  Registers r;
  const Error error = name_call(0x4300, name, r);
  attributes = r.cx;
  return error;
}

Error set_attributes(const Name& name, std::uint16_t attributes) {
  Registers r;
  r.cx = attributes;
  return name_call(0x4301, name, r);
}

Error remove(const Name& name) {
  Registers r;
  return name_call(0x4100, name, r);
}

Error rename(const Name& from, const Name& to) {
  Registers r;
  point(to.data(), r.es, r.di);
  return name_call(0x5600, from, r);
}

bool exists(const Name& name) {
  std::uint16_t attributes;
  return get_attributes(name, attributes) == 0;
}

Error find_stamp(const Name& name, Stamp& stamp) {
  // The search's results: 21 bytes of DOS's own, the attribute, time,
  // date, size and name.
  std::array<unsigned char, 43> found{};
  Registers area;
  area.ax = 0x1A00;
  point(found.data(), area.ds, area.dx);
  (void)call(area);
  Registers r;
  r.cx = kFileAttributes;
  const Error error = name_call(0x4E00, name, r);
  if (error != 0) return error;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(found[at] | found[at + 1] << 8);
  };
  stamp.time = word(22);
  stamp.date = word(24);
  stamp.size = word(26) | std::uint32_t{word(28)} << 16;
  return 0;
}

void flush_buffers() {
  Registers r;
  r.ax = 0x0D00;
  (void)call(r);
}

Error close_if_open(std::uint16_t& handle) {
  const std::uint16_t open = std::exchange(handle, kNoHandle);
  return open == kNoHandle ? 0 : close(open);
}

}  // namespace veko::dos
