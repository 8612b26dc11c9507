// The services of DOS (int 0x21) and the BIOS that the DOS programs use,
// as plain functions over the program's data segment.
#ifndef VEKO_PLATFORM_DOS_CALLS_DOS_H_
#define VEKO_PLATFORM_DOS_CALLS_DOS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/failure.h"

namespace veko::dos {

// The registers a DOS call takes and returns. `ds` and `es` are used by
// the calls that take buffers; point() sets them.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  std::uint16_t ds = 0;
  std::uint16_t es = 0;
};

// A DOS error code, as a failed call returns it in AX.
using Error = std::uint16_t;
// The codes the program tests for.
inline constexpr Error kFileNotFound = 2;
inline constexpr Error kPathNotFound = 3;
inline constexpr Error kAccessDenied = 5;
inline constexpr Error kNoMoreFiles = 18;
inline constexpr Error kHandleDiskFull = 39;
inline constexpr Error kFileExists = 80;

// The segments of the program's code and data, set once at start-up.
std::uint16_t code_segment();
std::uint16_t data_segment();
void set_segments(std::uint16_t code, std::uint16_t data);

// Points the segment and offset `segment`:`offset` at `data`, an address
// in the data segment that may lie beyond its first 64 KiB.
void point(const void* data, std::uint16_t& segment, std::uint16_t& offset);

// Calls int 0x21 with `r`. Returns true when DOS reports success (carry
// clear); `r` then holds what the call returned, else r.ax holds the error.
// An error of a call that the critical error handler failed is replaced by
// the error that caused it.
bool call(Registers& r);

// What the BIOS video service returns.
struct VideoRegisters {
  std::uint16_t ax;
  std::uint16_t bx;
  std::uint16_t dx;
};

// Calls the BIOS video service (int 0x10) with AX, BX, CX and DX.
VideoRegisters call_video(std::uint16_t ax, std::uint16_t bx = 0,
                          std::uint16_t cx = 0, std::uint16_t dx = 0);

// Reads the word at `offset` of the BIOS data area (segment 0x40); its
// lower byte is the byte at `offset`.
std::uint16_t bios_data_word(std::uint16_t offset);

// Writes `value` to the word at `offset` of the BIOS data area.
void set_bios_data_word(std::uint16_t offset, std::uint16_t value);

// Writes all of data[0, size) to `handle`. Returns 0, or the error; a
// write that takes fewer bytes than it was given is a full disk.
Error write_all(std::uint16_t handle, const char* data, std::size_t size);

// Closes `handle`. Returns 0, or the error.
Error close(std::uint16_t handle);

// The text of a DOS error code, in the words of the system's messages; a
// code they have no words for is told by its number, in a buffer of its own
// that stays valid until such a code is told again.
std::string_view error_text(Error error);

// The failure (Failed) whose reason is the text of the DOS error code
// `error`.
Failure system_failure(Error error);

// NotFound if the DOS error code `error` says that the file or its path is
// missing, else the failure of system_failure().
inline Failure missing_or_failed(Error error) {
  return error == kFileNotFound || error == kPathNotFound
             ? Failure{FailureKind::NotFound}
             : system_failure(error);
}

// Ends the program with `status`, without running anything at exit.
[[noreturn]] void terminate(int status);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_DOS_CALLS_DOS_H_
