#include "platform/dos_calls_dos.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace veko::dos {
namespace {

// DOS's code for a call failed by the critical error handler, whose real
// cause the extended error gives.
constexpr Error kFailedByCriticalErrorHandler = 83;
// Writes go in pieces that a 16-bit count holds, each within one segment.
constexpr std::size_t kLargestPiece = 0xF000;

std::uint16_t g_code_segment = 0;
// Zero until set_segments() runs; call() likewise reads a zero DS or ES as not given.
std::uint16_t g_data_segment = 0;

// Calls int 0x21 with the segments in the upper halves of EAX (DS) and
// EBX (ES). BP is kept, since some calls of old DOS versions change it.
bool raw_call(Registers& r) {
  std::uint32_t a = r.ax | std::uint32_t{r.ds} << 16;
  std::uint32_t b = r.bx | std::uint32_t{r.es} << 16;
  std::uint32_t c = r.cx;
  std::uint32_t d = r.dx;
  std::uint32_t si = r.si;
  std::uint32_t di = r.di;
  bool carry;
  // The pops leave the flags alone, so the carry DOS set survives to the output operand. DS and ES
  // are put back before compiled code uses memory again, so an ES that DOS returns is lost.
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "roll $16, %%eax\n\t"
      "movw %%ax, %%ds\n\t"
      "roll $16, %%eax\n\t"
      "roll $16, %%ebx\n\t"
      "movw %%bx, %%es\n\t"
      "roll $16, %%ebx\n\t"
      "int $0x21\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si), "+D"(di), "=@ccc"(carry)
      :
      : "memory");
  r.ax = static_cast<std::uint16_t>(a);
  r.bx = static_cast<std::uint16_t>(b);
  r.cx = static_cast<std::uint16_t>(c);
  r.dx = static_cast<std::uint16_t>(d);
  r.si = static_cast<std::uint16_t>(si);
  r.di = static_cast<std::uint16_t>(di);
  return !carry;
}

}  // namespace

std::uint16_t code_segment() { return g_code_segment; }
std::uint16_t data_segment() { return g_data_segment; }

void set_segments(std::uint16_t code, std::uint16_t data) {
  g_code_segment = code;
  g_data_segment = data;
}

void point(const void* data, std::uint16_t& segment, std::uint16_t& offset) {
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // Address 0x12345 gives a segment 0x1234 above the data segment and offset 5. The offset is at
  // most 15, so a piece of kLargestPiece bytes still fits in the segment.
  segment = static_cast<std::uint16_t>(g_data_segment + (address >> 4));
  offset = static_cast<std::uint16_t>(address & 0xF);
}

bool call(Registers& r) {
  if (r.ds == 0) r.ds = g_data_segment;
  if (r.es == 0) r.es = g_data_segment;
  if (raw_call(r)) return true;
  if (r.ax == kFailedByCriticalErrorHandler) {
    // The extended error must be asked for before any other call.
    Registers extended;
    extended.ax = 0x5900;
    // raw_call() fills in no segments, so they are set here; using it also keeps a failure from
    // asking again.
    extended.ds = extended.es = g_data_segment;
    (void)raw_call(extended);
    r.ax = extended.ax;
  }
  return false;
}

VideoRegisters call_video(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx,
                          std::uint16_t dx) {
  // Some video BIOSes change BP and SI on scrolling.
  std::uint32_t a = ax;
  std::uint32_t b = bx;
  std::uint32_t c = cx;
  std::uint32_t d = dx;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "int $0x10\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebp"
      : "+a"(a), "+b"(b), "+c"(c), "+d"(d)
      :
      : "memory", "cc");
  return {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b),
          static_cast<std::uint16_t>(d)};
}

std::uint16_t bios_data_word(std::uint16_t offset) {
  std::uint32_t value;
  std::uint32_t segment;
  asm volatile(
      "pushw %%es\n\t"
      "movw $0x40, %w[segment]\n\t"
      "movw %w[segment], %%es\n\t"
      "movzwl %%es:(%[offset]), %[value]\n\t"
      "popw %%es"
      : [value] "=&r"(value), [segment] "=&r"(segment)
      : [offset] "r"(std::uint32_t{offset})
      : "memory");
  return static_cast<std::uint16_t>(value);
}

void set_bios_data_word(std::uint16_t offset, std::uint16_t value) {
  std::uint32_t segment;
  asm volatile(
      "pushw %%es\n\t"
      "movw $0x40, %w[segment]\n\t"
      "movw %w[segment], %%es\n\t"
      "movw %w[value], %%es:(%[offset])\n\t"
      "popw %%es"
      : [segment] "=&r"(segment)
      : [offset] "r"(std::uint32_t{offset}), [value] "r"(value)
      : "memory");
}

Error write_all(std::uint16_t handle, const char* data, std::size_t size) {
  // 100000 bytes go as 61440 and then 38560. After a short count the rest is tried again; a count
  // of zero is reported as a full disk. Size zero makes no call, since DOS would set the file's
  // length to the current position.
  while (size > 0) {
    Registers r;
    r.ax = 0x4000;
    r.bx = handle;
    const std::size_t piece = std::min(size, kLargestPiece);
    r.cx = static_cast<std::uint16_t>(piece);
    point(data, r.ds, r.dx);
    if (!call(r)) return r.ax;
    if (r.ax == 0) return kHandleDiskFull;
    data += r.ax;
    size -= r.ax;
  }
  return 0;
}

Error close(std::uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  return call(r) ? 0 : r.ax;
}

Failure system_failure(Error error) {
  return {FailureKind::Failed, std::string(error_text(error))};
}

std::string_view error_text(Error error) {
  switch (error) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid handle";
    case 8:
      return "Insufficient memory";
    case 15:
      return "Invalid drive";
    case 17:
      return "Not same device";
    case kNoMoreFiles:
      return "No more files";
    case 19:
      return "Write protect error";
    case 21:
      return "Drive not ready";
    case 23:
      return "Data error";
    case 25:
      return "Seek error";
    case 27:
      return "Sector not found";
    case 29:
      return "Write fault";
    case 30:
      return "Read fault";
    case 31:
      return "General failure";
    case 32:
      return "Sharing violation";
    case 33:
      return "Lock violation";
    case kHandleDiskFull:
      return "Insufficient disk space";
    case kFileExists:
      return "File exists";
    default:
      break;
  }
  static char text[16] = "DOS error ";
  constexpr std::size_t kDigitsAt = sizeof "DOS error " - 1;
  const char* const end =
      std::to_chars(text + kDigitsAt, text + sizeof text, error).ptr;
  return {text, static_cast<std::size_t>(end - text)};
}

void terminate(int status) {
  Registers r;
  // DOS takes the exit code in AL, so only the low eight bits count: 256 ends as 0.
  r.ax = static_cast<std::uint16_t>(0x4C00 | (status & 0xFF));
  (void)call(r);
  __builtin_unreachable();
}

}  // namespace veko::dos
