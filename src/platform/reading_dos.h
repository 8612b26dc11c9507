// Opening the tagline file on DOS to read it, with other writers denied,
// and the file as it is held open until it is replaced or let go.
#ifndef VEKO_PLATFORM_READING_DOS_H_
#define VEKO_PLATFORM_READING_DOS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_calls_dos.h"
#include "platform/file_system.h"

namespace veko::dos {

// The tagline file as it was opened to be read, and its directory entry
// then: held open until it is replaced or let go.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(std::uint16_t handle) : handle_(handle) {}
  HeldFile(HeldFile&& other) noexcept
      : stamp(other.stamp),
        unwritable(other.unwritable),
        handle_(std::exchange(other.handle_, kNoHandle)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      (void)release();
      stamp = other.stamp;
      unwritable = other.unwritable;
      handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() { (void)release(); }

  bool held() const { return handle_ != kNoHandle; }

  // Closes the file if it is open. Returns 0, or the error.
  Error release() { return close_if_open(handle_); }

  Stamp stamp;
  // Why the file could not be opened for writing; 0 if it could.
  Error unwritable = 0;

 private:
  std::uint16_t handle_ = kNoHandle;
};

// Does what FileSystem::open_for_reading() does, the name being `name`,
// and keeps the file in `held` when it returns true with a file that can
// be read; `held` is untouched otherwise.
bool open_held_file(const Name& name, std::unique_ptr<ReadFile>& file,
                    Failure& failure, HeldFile& held);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_READING_DOS_H_
