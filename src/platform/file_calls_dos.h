// The calls of DOS that the file system makes on files by name and by
// handle, and the attributes and directory entries they tell of.
#ifndef VEKO_PLATFORM_FILE_CALLS_DOS_H_
#define VEKO_PLATFORM_FILE_CALLS_DOS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos_calls_dos.h"

namespace veko::dos {

inline constexpr std::uint16_t kReadOnly = 0x01;
inline constexpr std::uint16_t kHidden = 0x02;
inline constexpr std::uint16_t kSystem = 0x04;
inline constexpr std::uint16_t kVolumeLabel = 0x08;
inline constexpr std::uint16_t kDirectory = 0x10;
inline constexpr std::uint16_t kArchive = 0x20;
inline constexpr std::uint16_t kNoHandle = 0xFFFF;

// A DOS file name, as the calls take it: at most 8.3 characters and a
// zero byte, or a longer path.
using Name = std::array<char, 80>;

// Makes `name` of `text`. Returns false if `text` is too long for it or
// holds a zero byte.
bool make_name(std::string_view text, Name& name);

// Calls DOS with `ax` and `name` in DS:DX, the other registers as in `r`,
// which holds what the call returned. Returns 0, or the error.
Error name_call(std::uint16_t ax, const Name& name, Registers& r);

// These return 0, or the error.
Error get_attributes(const Name& name, std::uint16_t& attributes);
Error set_attributes(const Name& name, std::uint16_t attributes);
Error remove(const Name& name);
Error rename(const Name& from, const Name& to);

// Whether there is a file or directory `name`.
bool exists(const Name& name);

// What a file's directory entry tells of its content.
struct Stamp {
  std::uint32_t size = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;

  bool operator==(const Stamp&) const = default;
};

// Reads the directory entry of `name` through a search of its own. Returns
// 0, or the error.
Error find_stamp(const Name& name, Stamp& stamp);

// Sets `size` to the size of the file open as `handle`, found by seeking
// to its end and back to its start. Returns false if DOS cannot seek it.
inline bool file_size(std::uint16_t handle, std::size_t& size) {
  Registers end;
  end.ax = 0x4202;
  end.bx = handle;
  Registers start;
  start.ax = 0x4200;
  start.bx = handle;
  if (!call(end) || !call(start)) return false;
  size = std::size_t{end.dx} << 16 | end.ax;
  return true;
}

// Writes DOS's buffers to disk, directory entries and all.
void flush_buffers();

// Closes `handle` unless it is kNoHandle, which it is afterwards. Returns
// 0, or the error.
Error close_if_open(std::uint16_t& handle);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_FILE_CALLS_DOS_H_
