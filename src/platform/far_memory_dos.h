// Reaching the whole of the DOS programs' memory from the data segment.
//
// An address in the data segment (DS) may lie beyond its first 64 KiB: the
// tagline file's text and what is made of it lie there. Such an address is
// never used as an offset of DS itself, which neither virtual 8086 mode
// nor real mode allows past FFFFh, but through a segment register moved on
// to its paragraph: FS for what is read, ES for what is written, each with
// an offset below 64 KiB. FS is set again for each piece of work and never
// kept across a call of DOS or the BIOS; ES is put back to DS, which the
// compiled code takes it to be, after each use.
#ifndef VEKO_PLATFORM_FAR_MEMORY_DOS_H_
#define VEKO_PLATFORM_FAR_MEMORY_DOS_H_

#include <cstddef>
#include <cstdint>

namespace veko::dos {

// The segment whose offset 0 is the paragraph of `p`, an address in the
// data segment.
inline std::uint16_t segment_at(const void* p) {
  std::uint16_t data;
  asm("movw %%ds, %0" : "=r"(data));
  return static_cast<std::uint16_t>(data +
                                    (reinterpret_cast<std::uintptr_t>(p) >> 4));
}

// The offset of `p` in the segment of segment_at(p): below 16.
inline std::uint32_t offset_at(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) & 0xF;
}

// A window of the data segment reached through FS: the kSize bytes from
// the paragraph of the address it is opened at on, each at its offset in
// FS, which is what pointers into the window hold. It is opened again
// after any call of DOS or the BIOS.
class FarWindow {
 public:
  // The bytes a window holds at least from the address it is opened at.
  static constexpr std::size_t kSize = 0xFF00;

  // FS begins a paragraph before that of `start`, so that no pointer into
  // the window is null.
  explicit FarWindow(const void* start)
      : base_((reinterpret_cast<std::uintptr_t>(start) & ~std::uintptr_t{0xF}) -
              16) {
    asm volatile("movw %0, %%fs"
                 :
                 : "r"(static_cast<std::uint16_t>(segment_at(start) - 1))
                 : "memory");
  }

  // The pointer into the window of the data address `p`, and back.
  template <typename Char>
  Char* in_window(Char* p) const {
    return reinterpret_cast<Char*>(reinterpret_cast<std::uintptr_t>(p) - base_);
  }
  template <typename Char>
  Char* in_data(Char* p) const {
    return reinterpret_cast<Char*>(reinterpret_cast<std::uintptr_t>(p) + base_);
  }

  // The data address `end`, or the end of the window where that comes
  // first.
  template <typename Char>
  Char* end_before(Char* end) const {
    const std::uintptr_t last = base_ + kSize;
    return reinterpret_cast<std::uintptr_t>(end) > last
               ? reinterpret_cast<Char*>(last)
               : end;
  }

 private:
  std::uintptr_t base_;
};

// The word of four bytes at `p`, a pointer into the window that FS holds.
inline std::uint32_t far_word(const char* p) {
  std::uint32_t word;
  asm("movl %%fs:%1, %0"
      : "=r"(word)
      : "m"(*reinterpret_cast<const std::uint32_t*>(p)));
  return word;
}

// The byte at `p`, a pointer into the window that FS holds.
inline char far_byte(const char* p) {
  char c;
  asm("movb %%fs:%1, %0" : "=q"(c) : "m"(*p));
  return c;
}

// Writes `c` at `p`, a pointer into the window that FS holds.
inline void set_far_byte(char* p, char c) {
  asm volatile("movb %1, %%fs:%0" : "=m"(*p) : "q"(c));
}

// Copies from[0, size) to `to`, anywhere in the data segment and not
// overlapping, in pieces of at most 0xFFF0 bytes from FS:ESI to ES:EDI:
// four bytes at a time, then the last few.
inline void copy_bytes(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<char*>(to);
  const auto* in = static_cast<const char*>(from);
  while (size > 0) {
    const std::size_t piece = size < 0xFFF0 ? size : 0xFFF0;
    std::uint32_t words = piece / 4;
    std::uint32_t source = offset_at(in);
    std::uint32_t target = offset_at(out);
    std::uint16_t scratch;
    asm volatile(
        "movw %[into], %%es\n\t"
        "movw %[outof], %%fs\n\t"
        "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
        "movl %[rest], %%ecx\n\t"
        "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\t"
        "movw %%ds, %w[scratch]\n\t"
        "movw %w[scratch], %%es"
        : "+D"(target), "+S"(source), "+c"(words), [scratch] "=&r"(scratch)
        : [into] "rm"(segment_at(out)), [outof] "rm"(segment_at(in)),
          [rest] "rm"(static_cast<std::uint32_t>(piece % 4))
        : "memory");
    out += piece;
    in += piece;
    size -= piece;
  }
}

// Copies from[0, size), anywhere in the data segment, to `to` in its first
// 64 KiB, where ES reaches it as it is; `size` is less than 0xFFF0. Four
// bytes at a time, then the last few: a short copy, as of a tagline, takes
// a few instructions more than one within the first 64 KiB.
inline void copy_to_near(char* to, const char* from, std::size_t size) {
  std::uint32_t words = size / 4;
  std::uint32_t source = offset_at(from);
  asm volatile(
      "movw %[outof], %%fs\n\t"
      "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
      "movl %[rest], %%ecx\n\t"
      "rep movsb %%fs:(%%esi), %%es:(%%edi)"
      : "+D"(to), "+S"(source), "+c"(words)
      : [outof] "rm"(segment_at(from)), [rest] "rm"(static_cast<std::uint32_t>(
                                            size % 4))
      : "memory");
}

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_FAR_MEMORY_DOS_H_
