// The C library's memory and string functions that the compiled code
// calls: the compiler itself for copies and clears, and the standard
// headers. This file includes no C headers, whose C++ declarations of some
// of these differ from the C ones defined here, and is compiled so that
// these loops are not turned back into calls of themselves.
//
// The text of the tagline file lies beyond the data segment's first 64 KiB,
// where these functions reach it as far_memory_dos.h tells: any pointer
// they are given may lie there.

#include <cstddef>
#include <cstdint>

#include "platform/far_memory_dos.h"

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size) {
  veko::dos::copy_bytes(to, from, size);
  return to;
}

void* memmove(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<char*>(to);
  const auto* in = static_cast<const char*>(from);
  if (out <= in || out >= in + size) return memcpy(to, from, size);
  // Backwards, in pieces from the end.
  using veko::dos::offset_at;
  using veko::dos::segment_at;
  while (size > 0) {
    const std::size_t piece = size < 0xFFF0 ? size : 0xFFF0;
    size -= piece;
    std::uint32_t source = offset_at(in + size) + piece - 1;
    std::uint32_t target = offset_at(out + size) + piece - 1;
    std::uint32_t count = piece;
    std::uint16_t scratch;
    asm volatile(
        "movw %[into], %%es\n\t"
        "movw %[outof], %%fs\n\t"
        "std\n\t"
        "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\t"
        "cld\n\t"
        "movw %%ds, %w[scratch]\n\t"
        "movw %w[scratch], %%es"
        : "+D"(target), "+S"(source), "+c"(count), [scratch] "=&r"(scratch)
        : [into] "rm"(segment_at(out + size)), [outof] "rm"(
                                                   segment_at(in + size))
        : "memory");
  }
  return to;
}

void* memset(void* to, int byte, std::size_t size) {
  auto* out = static_cast<char*>(to);
  while (size > 0) {
    const std::size_t piece = size < 0xFFF0 ? size : 0xFFF0;
    std::uint32_t target = veko::dos::offset_at(out);
    std::uint32_t count = piece;
    std::uint16_t scratch;
    asm volatile(
        "movw %[into], %%es\n\t"
        "rep stosb %%al, %%es:(%%edi)\n\t"
        "movw %%ds, %w[scratch]\n\t"
        "movw %w[scratch], %%es"
        : "+D"(target), "+c"(count), [scratch] "=&r"(scratch)
        : [into] "r"(veko::dos::segment_at(out)), "a"(byte)
        : "memory");
    out += piece;
    size -= piece;
  }
  return to;
}

int memcmp(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const char*>(a);
  const auto* y = static_cast<const char*>(b);
  using veko::dos::far_byte;
  using veko::dos::FarWindow;
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte through a window of its own: the two may lie in different
    // windows, and the program compares only short texts.
    const auto first =
        static_cast<unsigned char>(far_byte(FarWindow(x + i).in_window(x + i)));
    const auto second =
        static_cast<unsigned char>(far_byte(FarWindow(y + i).in_window(y + i)));
    if (first != second) return first < second ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* data, int byte, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  const char* const end = p + size;
  const auto wanted = static_cast<unsigned char>(byte);
  // Sixteen bytes a turn, in four words: a byte of a word that is `wanted`
  // is zero once the word is xor-ed with `wanted` in each byte, and the
  // top bit of the first zero byte, least significant first, is set by
  // the subtraction below and by no byte before it.
  const std::uint32_t every = wanted * 0x01010101u;
  const auto zero_bytes = [every](const char* at) {
    const std::uint32_t word = veko::dos::far_word(at) ^ every;
    return (word - 0x01010101u) & ~word & 0x80808080u;
  };
  while (p < end) {
    const veko::dos::FarWindow window(p);
    const char* q = window.in_window(p);
    const char* const stop = window.in_window(window.end_before(end));
    for (; stop - q >= 16; q += 16) {
      if ((zero_bytes(q) | zero_bytes(q + 4) | zero_bytes(q + 8) |
           zero_bytes(q + 12)) == 0)
        continue;
      for (;; q += 4) {
        if (const std::uint32_t zero = zero_bytes(q); zero != 0)
          return const_cast<char*>(window.in_data(q + __builtin_ctz(zero) / 8));
      }
    }
    for (; q < stop; ++q) {
      if (static_cast<unsigned char>(veko::dos::far_byte(q)) == wanted)
        return const_cast<char*>(window.in_data(q));
    }
    p = window.in_data(q);
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

}  // extern "C"
