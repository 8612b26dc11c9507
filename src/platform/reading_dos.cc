// Opening the tagline file on DOS, for writing as well where DOS lets it
// be written, and reading it through the handle that the file system holds.
#include "platform/reading_dos.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "platform/process_dos.h"

namespace veko::dos {
namespace {

// Reads go in pieces that a 16-bit count holds, each within one segment.
constexpr std::uint16_t kLargestRead = 0xF000;
constexpr std::uint16_t kIsDevice = 0x80;
// Opening to read, or to read and write, with other writers denied.
constexpr std::uint16_t kOpenToReadDenyingWriters = 0x3D20;
constexpr std::uint16_t kOpenToWriteDenyingWriters = 0x3D22;

// Reads through the handle that the file system holds.
class DosReadFile : public ReadFile {
 public:
  DosReadFile(std::uint16_t handle, std::size_t size)
      : handle_(handle), size_(size) {}

  long read(char* buffer, std::size_t size, Failure& failure) override {
    end_run_if_interrupted();
    Registers r;
    r.ax = 0x3F00;
    r.bx = handle_;
    r.cx =
        static_cast<std::uint16_t>(std::min(size, std::size_t{kLargestRead}));
    point(buffer, r.ds, r.dx);
    if (!call(r)) {
      failure = system_failure(r.ax);
      return -1;
    }
    return r.ax;
  }

  std::size_t size_hint() const override { return size_; }

 private:
  std::uint16_t handle_;
  std::size_t size_;
};

// How open_denying_writers() opened a file: its handle, and why it could
// not be opened for writing, 0 if it could; or the error, with no handle.
struct Opening {
  Error error;
  std::uint16_t handle;
  Error unwritable;
};

// Opens `name` to read and write, or failing that to read only, other
// writers denied.
Opening open_denying_writers(const Name& name) {
  Registers r;
  const Error unwritable = name_call(kOpenToWriteDenyingWriters, name, r);
  if (unwritable != 0 &&
      name_call(kOpenToReadDenyingWriters, name, r = Registers()) != 0)
    return {r.ax, kNoHandle, unwritable};
  return {0, r.ax, unwritable};
}

// Answers the failure `code` of opening `name`: a directory is refused as
// its reads are; anything else fails.
OpenTry refuse_unopened(const Name& name, Error code) {
  // A directory is not opened as a file at all; it is refused as a read
  // is, with the reason DOS gave, as on other systems.
  std::uint16_t attributes;
  if (get_attributes(name, attributes) == 0 && (attributes & kDirectory) != 0)
    return not_regular_file(system_failure(code));
  return failed_try(missing_or_failed(code));
}

// Whether `handle` is a file, not a device, with its size in `size`.
bool measure(std::uint16_t handle, std::size_t& size) {
  // A device of that name is no tagline file; the size comes from seeking
  // to the end and back.
  Registers device;
  device.ax = 0x4400;
  device.bx = handle;
  return call(device) && (device.dx & kIsDevice) == 0 &&
         file_size(handle, size);
}

}  // namespace

OpenTry open_and_lock(const Name& name) {
  const Opening opening = open_denying_writers(name);
  if (opening.error != 0) return refuse_unopened(name, opening.error);
  const std::uint16_t handle = opening.handle;
  auto opened = std::make_unique<DosHeldFile>(handle);
  opened->unwritable = opening.unwritable;
  std::size_t size = 0;
  if (!measure(handle, size))
    return not_regular_file(Failure{FailureKind::Failed, kNotRegularFile});
  if (const Error code = find_stamp(name, opened->stamp); code != 0)
    return failed_try(system_failure(code));
  return {std::nullopt, false, std::move(opened),
          std::make_unique<DosReadFile>(handle, size)};
}

}  // namespace veko::dos
