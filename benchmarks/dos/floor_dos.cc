// FLOOR.COM: the least a safe rewrite of TAGLINES.MR in a new random order
// must do on DOS, written as plainly as the DOS programs' own start-up and
// calls of DOS allow: the baseline that scripts/benchmark-dos measures
// VEKO.COM against. It reads the file whole into one buffer, finds its
// lines (memchr), shuffles them (Fisher-Yates, with the programs' random
// generator seeded from the clock), writes them gathered in 16 KiB to a
// new file beside it, commits that to disk, renames the file aside and the
// new one in its place, deletes the old one and writes one line. It
// brands nothing, converts nothing, looks neither at the file's form nor
// at whether it changed meanwhile, and shows nothing on the screen.
//
// usage: FLOOR (in the directory of TAGLINES.MR); exits 0 when the file
// was rewritten, 1 otherwise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/dos_calls_dos.h"
#include "platform/file_calls_dos.h"
#include "scramble/random_source.h"

namespace {

using veko::dos::Error;
using veko::dos::Name;
using veko::dos::Registers;

constexpr std::size_t kMostLines = 2000;
constexpr std::uint16_t kLargestRead = 0xF000;

struct Line {
  const char* data;
  std::size_t size;
};
// The lines, on the heap: the data segment's first 64 KiB keep their room
// for the stack.
Line* g_lines = nullptr;

Name name_of(std::string_view text) {
  Name name{};
  (void)veko::dos::make_name(text, name);
  return name;
}

int fail() {
  (void)veko::dos::write_all(2, "floor: failed\r\n", 15);
  return 1;
}

// Reads all of `handle`, `size` bytes, into `text`. Returns false if a
// read fails.
bool read_all(std::uint16_t handle, char* text, std::size_t size) {
  for (std::size_t filled = 0; filled < size;) {
    Registers r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = static_cast<std::uint16_t>(
        size - filled < kLargestRead ? size - filled : kLargestRead);
    veko::dos::point(text + filled, r.ds, r.dx);
    if (!veko::dos::call(r) || r.ax == 0) return false;
    filled += r.ax;
  }
  return true;
}

// Writes the lines to `handle` through a buffer of 16 KiB. Returns 0, or
// the error.
Error write_lines(std::uint16_t handle, std::size_t count) {
  char buffer[16 << 10];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Line line = g_lines[i];
    if (line.size > sizeof buffer - used) {
      if (const Error error = veko::dos::write_all(handle, buffer, used))
        return error;
      used = 0;
    }
    if (line.size > sizeof buffer) {
      if (const Error error =
              veko::dos::write_all(handle, line.data, line.size))
        return error;
      continue;
    }
    std::memcpy(buffer + used, line.data, line.size);
    used += line.size;
  }
  return used > 0 ? veko::dos::write_all(handle, buffer, used) : 0;
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
  const Name file = name_of("TAGLINES.MR");
  const Name new_file = name_of("VEKOFLOR.NEW");
  const Name old_file = name_of("VEKOFLOR.OLD");
  Registers r;
  if (veko::dos::name_call(0x3D00, file, r) != 0) return fail();
  const std::uint16_t handle = r.ax;
  std::size_t size = 0;
  if (!veko::dos::file_size(handle, size)) return fail();
  char* const text = static_cast<char*>(std::malloc(size + 1));
  g_lines = static_cast<Line*>(std::malloc(kMostLines * sizeof(Line)));
  if (text == nullptr || g_lines == nullptr || !read_all(handle, text, size) ||
      veko::dos::close(handle) != 0)
    return fail();

  // One line each, its line end included; the last may have none.
  std::size_t count = 0;
  for (const char *p = text, *stop = text + size; p < stop;) {
    const auto* lf = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    const char* const next = lf != nullptr ? lf + 1 : stop;
    if (count == kMostLines) return fail();
    g_lines[count++] = {p, static_cast<std::size_t>(next - p)};
    p = next;
  }

  veko::RandomSource random(static_cast<std::uint16_t>(std::time(nullptr)));
  for (std::size_t n = count; n > 1; --n) {
    const std::size_t i = veko::draw_index(random, n);
    const Line swap = g_lines[i];
    g_lines[i] = g_lines[n - 1];
    g_lines[n - 1] = swap;
  }

  r = Registers();
  if (veko::dos::name_call(0x3C00, new_file, r) != 0) return fail();
  const std::uint16_t out = r.ax;
  Registers commit;
  commit.ax = 0x6800;
  commit.bx = out;
  if (write_lines(out, count) != 0 || !veko::dos::call(commit) ||
      veko::dos::close(out) != 0)
    return fail();
  if (veko::dos::rename(file, old_file) != 0 ||
      veko::dos::rename(new_file, file) != 0 ||
      veko::dos::remove(old_file) != 0)
    return fail();
  veko::dos::flush_buffers();
  constexpr std::string_view kDone = "TAGLINES.MR  has been scrambled!\r\n";
  return veko::dos::write_all(1, kDone.data(), kDone.size()) == 0 ? 0 : 1;
}
