// Opening the tagline file on DOS to read it, with other writers denied,
// and the file as it is held open until it is replaced or let go.
#ifndef VEKO_PLATFORM_READING_DOS_H_
#define VEKO_PLATFORM_READING_DOS_H_

#include <cstdint>

#include "platform/file_calls_dos.h"
#include "platform/file_system_core.h"

namespace veko::dos {

// The tagline file as it was opened to be read, and its directory entry
// then: held open until it is replaced or let go.
class DosHeldFile : public HeldFile {
 public:
  explicit DosHeldFile(std::uint16_t handle) : handle_(handle) {}
  ~DosHeldFile() override { (void)release(); }
  DosHeldFile(const DosHeldFile&) = delete;
  DosHeldFile& operator=(const DosHeldFile&) = delete;

  // Closes the file if it is open. Returns 0, or the error.
  Error release() { return close_if_open(handle_); }

  Stamp stamp;
  // Why the file could not be opened for writing; 0 if it could.
  Error unwritable = 0;

 private:
  std::uint16_t handle_;
};

// Opens the file `name` for reading, other writers denied, as
// FileSystemCore::open_and_lock() does; DOS has no turns to take, and
// gives none of the failures that are worth another try.
OpenTry open_and_lock(const Name& name);

}  // namespace veko::dos

#endif  // VEKO_PLATFORM_READING_DOS_H_
