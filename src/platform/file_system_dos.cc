// The file system of DOS. DOS cannot rename a file over another, so a
// replacement goes in four steps:
//
//   1. the new content is written to VEKOnnnn.NEW beside the tagline file
//      and committed to disk;
//   2. the tagline file is renamed VEKOnnnn.OLD;
//   3. VEKOnnnn.NEW is renamed to the tagline file's name;
//   4. VEKOnnnn.OLD is deleted.
//
// The new file is on disk before 2. Between 2 and 3, the only moment the
// name holds neither content, both complete contents are kept under names
// of their own; DOS's buffers are written out only after 3, so that both
// renames usually reach the disk together. A failure in 1 or 2 removes the
// new file; a failure in 3 renames the old file back, and should even that
// fail, both files are kept and the error names them.
//
// The tagline file is opened to be read with other writers denied, which
// DOS enforces where SHARE is loaded, and opened for writing too, though
// never written through, so that a file DOS would not let the program
// write (read-only, or on a drive that cannot change it) is refused as one
// that cannot be rewritten instead of being replaced. It is held open until
// the replacement is committed or abandoned; it is closed just before 2,
// since DOS renames no open file. Just before that, its directory entry must
// still show the size, date and time it had when it was opened, or nothing is
// renamed. DOS keeps times to two seconds, so a rewrite of the same size within
// them goes unseen; only a multitasker or a network drive lets another program
// write the file meanwhile. Runs never wait for each other.
// Names are matched without regard to letter case by DOS itself.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos_calls_dos.h"
#include "platform/file_system.h"
#include "platform/gathered_writes.h"
#include "platform/process_dos.h"

namespace veko {
namespace {

using dos::Error;
using dos::Registers;

constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kHidden = 0x02;
constexpr std::uint16_t kSystem = 0x04;
constexpr std::uint16_t kVolumeLabel = 0x08;
constexpr std::uint16_t kDirectory = 0x10;
constexpr std::uint16_t kArchive = 0x20;
// Reads go in pieces that a 16-bit count holds, each within one segment.
constexpr std::uint16_t kLargestRead = 0xF000;
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kNoHandle = 0xFFFF;
// Opening to read, or to read and write, with other writers denied.
constexpr std::uint16_t kOpenToReadDenyingWriters = 0x3D20;
constexpr std::uint16_t kOpenToWriteDenyingWriters = 0x3D22;
// The attributes a search for the tagline file matches.
constexpr std::uint16_t kFileAttributes = kReadOnly | kHidden | kSystem;

// A DOS file name, as the calls take it: at most 8.3 characters and a
// zero byte, or a longer path.
using Name = std::array<char, 80>;

bool make_name(std::string_view text, Name& name) {
  if (text.size() >= name.size() || text.find('\0') != text.npos) return false;
  std::fill(name.begin(), name.end(), '\0');
  std::copy(text.begin(), text.end(), name.begin());
  return true;
}

Error name_call(std::uint16_t ax, const Name& name, Registers& r) {
  r.ax = ax;
  dos::point(name.data(), r.ds, r.dx);
  return dos::call(r) ? 0 : r.ax;
}

Error get_attributes(const Name& name, std::uint16_t& attributes) {
  Registers r;
  const Error error = name_call(0x4300, name, r);
  attributes = r.cx;
  return error;
}

Error set_attributes(const Name& name, std::uint16_t attributes) {
  Registers r;
  r.cx = attributes;
  return name_call(0x4301, name, r);
}

Error remove(const Name& name) {
  Registers r;
  return name_call(0x4100, name, r);
}

Error rename(const Name& from, const Name& to) {
  Registers r;
  dos::point(to.data(), r.es, r.di);
  return name_call(0x5600, from, r);
}

bool exists(const Name& name) {
  std::uint16_t attributes;
  return get_attributes(name, attributes) == 0;
}

// What a file's directory entry tells of its content.
struct Stamp {
  std::uint32_t size = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;

  bool operator==(const Stamp&) const = default;
};

// Reads the directory entry of `name` through a search of its own. Returns
// 0, or the error.
Error find_stamp(const Name& name, Stamp& stamp) {
  // The search's results: 21 bytes of DOS's own, the attribute, time,
  // date, size and name.
  std::array<unsigned char, 43> found{};
  Registers area;
  area.ax = 0x1A00;
  dos::point(found.data(), area.ds, area.dx);
  (void)dos::call(area);
  Registers r;
  r.cx = kFileAttributes;
  const Error error = name_call(0x4E00, name, r);
  if (error != 0) return error;
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint16_t>(found[at] | found[at + 1] << 8);
  };
  stamp.time = word(22);
  stamp.date = word(24);
  stamp.size = word(26) | std::uint32_t{word(28)} << 16;
  return 0;
}

// Writes DOS's buffers to disk, directory entries and all.
void flush_buffers() {
  Registers r;
  r.ax = 0x0D00;
  (void)dos::call(r);
}

// Closes `handle` unless it is kNoHandle, which it is afterwards. Returns
// 0, or the error.
Error close_if_open(std::uint16_t& handle) {
  const std::uint16_t open = std::exchange(handle, kNoHandle);
  return open == kNoHandle ? 0 : dos::close(open);
}

// Where the write-back of a run stands, for a run that ends before it is
// done.
enum class Stage {
  None,
  Writing,   // the new file exists and may be open
  Swapping,  // the tagline file may be under the old file's name
  Replaced,  // the tagline file is new; the old file may remain
};

struct Pending {
  Stage stage = Stage::None;
  std::uint16_t handle = kNoHandle;  // the new file while it is open
  Name target{};
  Name new_file{};
  Name old_file{};
};
Pending g_pending;

// Reads through the handle that the file system holds.
class DosReadFile : public ReadFile {
 public:
  DosReadFile(std::uint16_t handle, std::size_t size)
      : handle_(handle), size_(size) {}

  long read(char* buffer, std::size_t size, Failure& failure) override {
    dos::end_run_if_interrupted();
    Registers r;
    r.ax = 0x3F00;
    r.bx = handle_;
    r.cx =
        static_cast<std::uint16_t>(std::min(size, std::size_t{kLargestRead}));
    dos::point(buffer, r.ds, r.dx);
    if (!dos::call(r)) {
      failure = dos::system_failure(r.ax);
      return -1;
    }
    return r.ax;
  }

  std::size_t size_hint() const override { return size_; }

 private:
  std::uint16_t handle_;
  std::size_t size_;
};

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

class DosReplacement : public FileReplacement {
 public:
  DosReplacement(HeldFile original, std::uint16_t attributes)
      : original_(std::move(original)), attributes_(attributes) {}
  ~DosReplacement() override;
  DosReplacement(const DosReplacement&) = delete;
  DosReplacement& operator=(const DosReplacement&) = delete;

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    // Each write is a call of DOS, so short pieces are gathered first.
    char buffer[16 << 10];
    const Error code = write_gathered<Error>(
        pieces, buffer, [this](const char* data, std::size_t size) {
          dos::end_run_if_interrupted();
          const Error failed = dos::write_all(g_pending.handle, data, size);
          if (failed == 0) written_ += size;
          return failed;
        });
    if (code != 0) failure = dos::system_failure(code);
    return code == 0;
  }

  bool commit(Failure& failure) override;

 private:
  // Puts the new file in the tagline file's place, steps 2 to 4.
  bool swap(Failure& failure);

  HeldFile original_;
  std::uint16_t attributes_;   // the tagline file's
  std::uint32_t written_ = 0;  // bytes given to the new file
  bool committed_ = false;
  bool keep_files_ = false;  // the tagline file could not be put back
};

bool DosReplacement::commit(Failure& failure) {
  Registers r;
  r.ax = 0x6800;
  r.bx = g_pending.handle;
  Error code = dos::call(r) ? 0 : r.ax;
  const Error closed = close_if_open(g_pending.handle);
  if (code == 0) code = closed;
  // DOSBox reports writes to a full disk as done, and commits and closes
  // the file without an error: its directory entry tells what it holds.
  Stamp written;
  if (code == 0) code = find_stamp(g_pending.new_file, written);
  if (code == 0 && written.size != written_) code = dos::kHandleDiskFull;
  if (code != 0) {
    failure = dos::system_failure(code);
    return false;
  }
  dos::end_run_if_interrupted();

  // The tagline file must still be as it was read. It is closed only now,
  // since DOS renames no open file.
  Stamp now;
  code = find_stamp(g_pending.target, now);
  // A search that finds no entry ends with "file not found" or, on some
  // versions of DOS, "no more files": either way the name is gone.
  if (code == dos::kFileNotFound || code == dos::kNoMoreFiles ||
      (code == 0 && now != original_.stamp)) {
    failure = {FailureKind::Changed, {}};
    return false;
  }
  if (code == 0) code = original_.release();
  if (code != 0) {
    failure = dos::system_failure(code);
    return false;
  }
  return swap(failure);
}

bool DosReplacement::swap(Failure& failure) {
  g_pending.stage = Stage::Swapping;
  Error code = rename(g_pending.target, g_pending.old_file);
  if (code != 0) {
    g_pending.stage = Stage::Writing;
    failure = dos::system_failure(code);
    return false;
  }
  code = rename(g_pending.new_file, g_pending.target);
  if (code != 0) {
    failure = dos::system_failure(code);
    if (rename(g_pending.old_file, g_pending.target) == 0) {
      g_pending.stage = Stage::Writing;
    } else {
      keep_files_ = true;
      failure.reason.append("; the taglines are in ");
      failure.reason.append(g_pending.old_file.data());
      failure.reason.append(" and, scrambled, in ");
      failure.reason.append(g_pending.new_file.data());
    }
    flush_buffers();
    return false;
  }
  g_pending.stage = Stage::Replaced;
  // The new file keeps what the old one was marked as; failing that, it is
  // an ordinary file.
  (void)set_attributes(g_pending.target,
                       (attributes_ & (kHidden | kSystem)) | kArchive);
  flush_buffers();
  (void)remove(g_pending.old_file);
  flush_buffers();
  g_pending.stage = Stage::None;
  committed_ = true;
  return true;
}

DosReplacement::~DosReplacement() {
  if (!committed_ && !keep_files_) remove_pending_replacement();
  (void)close_if_open(g_pending.handle);
  g_pending.stage = Stage::None;
}

// Makes the name VEKOnnnn.EXT, nnnn being `number` in hexadecimal.
void make_temporary_name(std::uint16_t number, std::string_view extension,
                         Name& name) {
  std::string text = "VEKO";
  for (int shift = 12; shift >= 0; shift -= 4)
    text += "0123456789ABCDEF"[(number >> shift) & 0xF];
  text += '.';
  text += extension;
  (void)make_name(text, name);
}

class DosFileSystem : public FileSystem {
 public:
  bool find(std::string_view name, std::string& found,
            Failure& failure) override {
    found.assign(name);
    Name dos_name;
    std::uint16_t attributes;
    const Error code = make_name(name, dos_name)
                           ? get_attributes(dos_name, attributes)
                           : dos::kFileNotFound;
    if (code == dos::kFileNotFound || code == dos::kPathNotFound)
      failure = {FailureKind::NotFound, {}};
    else if (code != 0)
      failure = dos::system_failure(code);
    return code == 0;
  }

  bool open_for_reading(const std::string& path,
                        std::unique_ptr<ReadFile>& file, Failure& failure,
                        const std::function<void()>& waiting) override;

  std::unique_ptr<FileReplacement> begin_replacement(const std::string& path,
                                                     Failure& failure) override;

 private:
  HeldFile held_;
  std::string held_path_;
};

bool DosFileSystem::open_for_reading(const std::string& path,
                                     std::unique_ptr<ReadFile>& file,
                                     Failure& failure,
                                     const std::function<void()>& /*waiting*/) {
  dos::end_run_if_interrupted();
  held_ = HeldFile();
  Name name;
  if (!make_name(path, name)) {
    failure = {FailureKind::NotFound, {}};
    return false;
  }
  Registers r;
  const Error unwritable = name_call(kOpenToWriteDenyingWriters, name, r);
  if (unwritable != 0 &&
      name_call(kOpenToReadDenyingWriters, name, r = Registers()) != 0) {
    const Error code = r.ax;
    // A directory is not opened as a file at all; it is refused as a read
    // is, with the reason DOS gave, as on other systems.
    std::uint16_t attributes;
    if (get_attributes(name, attributes) == 0 &&
        (attributes & kDirectory) != 0) {
      file = make_refused_read_file(dos::system_failure(code));
      return true;
    }
    failure = code == dos::kFileNotFound || code == dos::kPathNotFound
                  ? Failure{FailureKind::NotFound, {}}
                  : dos::system_failure(code);
    return false;
  }
  const std::uint16_t handle = r.ax;
  HeldFile opened(handle);
  opened.unwritable = unwritable;
  // A device of that name is no tagline file; the size comes from seeking
  // to the end and back.
  Registers device;
  device.ax = 0x4400;
  device.bx = handle;
  Registers end;
  end.ax = 0x4202;
  end.bx = handle;
  Registers start;
  start.ax = 0x4200;
  start.bx = handle;
  if (!dos::call(device) || (device.dx & kIsDevice) != 0 || !dos::call(end) ||
      !dos::call(start)) {
    file = make_refused_read_file({FailureKind::Failed, kNotRegularFile});
    return true;
  }
  if (const Error code = find_stamp(name, opened.stamp); code != 0) {
    failure = dos::system_failure(code);
    return false;
  }
  held_ = std::move(opened);
  held_path_ = path;
  file =
      std::make_unique<DosReadFile>(handle, std::size_t{end.dx} << 16 | end.ax);
  return true;
}

std::unique_ptr<FileReplacement> DosFileSystem::begin_replacement(
    const std::string& path, Failure& failure) {
  dos::end_run_if_interrupted();
  HeldFile original = std::exchange(held_, HeldFile());
  if (!original.held() || path != held_path_) {
    failure = {FailureKind::Failed, kNotOpenedForReading};
    return nullptr;
  }
  Name target;
  std::uint16_t attributes = 0;
  Error code = make_name(path, target) ? get_attributes(target, attributes)
                                       : dos::kFileNotFound;
  if (code != 0) {
    failure = dos::system_failure(code);
    return nullptr;
  }
  if ((attributes & (kDirectory | kVolumeLabel)) != 0) {
    failure = {FailureKind::Failed, kNotRegularFile};
    return nullptr;
  }
  // DOS opens no read-only file for writing, but DOSBox does on a disk
  // image.
  Error unwritable = original.unwritable;
  if (unwritable == 0 && (attributes & kReadOnly) != 0)
    unwritable = dos::kAccessDenied;
  if (unwritable != 0) {
    failure = dos::system_failure(unwritable);
    return nullptr;
  }

  // Ticks of the BIOS clock since midnight tell runs apart.
  const std::uint16_t ticks = static_cast<std::uint16_t>(
      dos::bios_data_byte(0x6C) | dos::bios_data_byte(0x6D) << 8);
  g_pending.target = target;
  // Should every name tried be taken, the run fails as if the last one was.
  code = dos::kFileExists;
  for (std::uint16_t attempt = 0; attempt < 100; ++attempt) {
    const auto number = static_cast<std::uint16_t>(ticks + attempt * 4099u);
    make_temporary_name(number, "NEW", g_pending.new_file);
    make_temporary_name(number, "OLD", g_pending.old_file);
    if (exists(g_pending.old_file)) continue;
    Registers r;
    r.cx = 0;
    code = name_call(0x5B00, g_pending.new_file, r);
    if (code == 0) {
      g_pending.handle = r.ax;
      g_pending.stage = Stage::Writing;
      return std::make_unique<DosReplacement>(std::move(original), attributes);
    }
    if (code != dos::kFileExists && code != dos::kAccessDenied) break;
  }
  failure = dos::system_failure(code);
  return nullptr;
}

}  // namespace

void remove_pending_replacement() {
  switch (g_pending.stage) {
    case Stage::None:
      return;
    case Stage::Swapping:
      // The tagline file gets its old content back; should that fail, both
      // contents stay on disk under their own names.
      if (!exists(g_pending.target) &&
          rename(g_pending.old_file, g_pending.target) != 0) {
        (void)close_if_open(g_pending.handle);
        break;
      }
      [[fallthrough]];
    case Stage::Writing:
      (void)close_if_open(g_pending.handle);
      (void)remove(g_pending.new_file);
      break;
    case Stage::Replaced:
      (void)remove(g_pending.old_file);
      break;
  }
  flush_buffers();
  g_pending.stage = Stage::None;
}

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<DosFileSystem>();
}

}  // namespace veko
