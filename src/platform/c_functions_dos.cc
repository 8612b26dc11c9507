// The C library's memory and string functions that the compiled code
// calls: the compiler itself for copies and clears, and the standard
// headers. This file includes no C headers, whose C++ declarations of some
// of these differ from the C ones defined here, and is compiled so that
// these loops are not turned back into calls of themselves.
//
// The copies and clears use the string instructions with 32-bit addresses
// (the addr32 prefix): in real mode they would otherwise take SI, DI and CX
// and miss everything beyond the first 64 KiB. ES is always the data
// segment, as DS is.

#include <cstddef>
#include <cstdint>

#include "platform/copy_dos.h"

namespace {

// A word of four bytes read wherever it lies.
using UnalignedWord [[gnu::may_alias, gnu::aligned(1)]] = std::uint32_t;

}  // namespace

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size) {
  veko::dos::copy_bytes(to, from, size);
  return to;
}

void* memmove(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (out <= in || out >= in + size) return memcpy(to, from, size);
  while (size-- > 0) out[size] = in[size];
  return to;
}

void* memset(void* to, int byte, std::size_t size) {
  void* out = to;
  asm volatile("addr32 rep stosb"
               : "+D"(out), "+c"(size)
               : "a"(byte)
               : "memory");
  return to;
}

int memcmp(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; size > 0; --size, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* data, int byte, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto wanted = static_cast<unsigned char>(byte);
  // Sixteen bytes a turn, in four words: a byte of a word that is `wanted`
  // is zero once the word is xor-ed with `wanted` in each byte, and the
  // top bit of the first zero byte, least significant first, is set by
  // the subtraction below and by no byte before it.
  const std::uint32_t every = wanted * 0x01010101u;
  const auto zero_bytes = [every](const unsigned char* at) {
    const std::uint32_t word =
        *reinterpret_cast<const UnalignedWord*>(at) ^ every;
    return (word - 0x01010101u) & ~word & 0x80808080u;
  };
  for (std::size_t blocks = size / 16; blocks > 0; --blocks, p += 16) {
    if ((zero_bytes(p) | zero_bytes(p + 4) | zero_bytes(p + 8) |
         zero_bytes(p + 12)) == 0)
      continue;
    for (;; p += 4) {
      if (const std::uint32_t zero = zero_bytes(p); zero != 0)
        return const_cast<unsigned char*>(p + __builtin_ctz(zero) / 8);
    }
  }
  for (size %= 16; size > 0; --size, ++p) {
    if (*p == wanted) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

}  // extern "C"
