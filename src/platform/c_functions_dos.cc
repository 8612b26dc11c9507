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

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size) {
  void* out = to;
  asm volatile("addr32 rep movsb"
               : "+D"(out), "+S"(from), "+c"(size)
               :
               : "memory");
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
  for (; size > 0; --size, ++p) {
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
