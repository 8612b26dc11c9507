// The replacement of the tagline file on DOS, in the four steps told in
// file_system_dos.cc: the look at the file before it is begun, the new
// file, the final check of the tagline file and the renames; and what is
// undone when a run ends before it is done.
#include "platform/replacement_dos.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/far_memory_dos.h"
#include "platform/gathered_writes.h"
#include "platform/process_dos.h"

namespace veko {
namespace dos {
namespace {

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

class DosReplacement : public SteppedReplacement {
 public:
  DosReplacement(std::unique_ptr<DosHeldFile> original,
                 std::uint16_t attributes)
      : original_(std::move(original)), attributes_(attributes) {}
  ~DosReplacement() override;
  DosReplacement(const DosReplacement&) = delete;
  DosReplacement& operator=(const DosReplacement&) = delete;

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    // Each write is a call of DOS, so short pieces are gathered first, each
    // copied without a call.
    char buffer[16 << 10];
    const Error code = write_gathered<Error>(
        pieces, buffer,
        [this](const char* data, std::size_t size) {
          end_run_if_interrupted();
          const Error failed = write_all(g_pending.handle, data, size);
          if (failed == 0) written_ += size;
          return failed;
        },
        copy_to_near);
    if (code != 0) failure = system_failure(code);
    return code == 0;
  }

  LeftBehind left_behind() const override {
    if (old_kept_ == 0) return {};
    return {g_pending.old_file.data(), std::string(error_text(old_kept_))};
  }

 protected:
  // Commits the new file to disk and closes it, step 1's end.
  bool finish(Failure& failure) override;
  // Checks the tagline file and puts the new file in its place.
  bool put_in_place(Failure& failure) override;

 private:
  // Puts the new file in the tagline file's place, steps 2 to 4.
  bool swap(Failure& failure);

  std::unique_ptr<DosHeldFile> original_;
  std::uint16_t attributes_;   // the tagline file's
  std::uint32_t written_ = 0;  // bytes given to the new file
  bool committed_ = false;
  bool keep_files_ = false;  // the tagline file could not be put back
  Error old_kept_ = 0;       // why the old file could not be deleted, if not
};

bool DosReplacement::finish(Failure& failure) {
  Registers r;
  r.ax = 0x6800;
  r.bx = g_pending.handle;
  Error code = call(r) ? 0 : r.ax;
  const Error closed = close_if_open(g_pending.handle);
  if (code == 0) code = closed;
  // DOSBox reports writes to a full disk as done, and commits and closes
  // the file without an error: its directory entry tells what it holds.
  Stamp written;
  if (code == 0) code = find_stamp(g_pending.new_file, written);
  if (code == 0 && written.size != written_) code = kHandleDiskFull;
  if (code != 0) {
    failure = system_failure(code);
    return false;
  }
  return true;
}

bool DosReplacement::put_in_place(Failure& failure) {
  end_run_if_interrupted();

  // The tagline file must still be as it was read. It is closed only now,
  // since DOS renames no open file.
  Stamp now;
  Error code = find_stamp(g_pending.target, now);
  // A search that finds no entry ends with "file not found" or, on some
  // versions of DOS, "no more files": either way the name is gone.
  if (code == kFileNotFound || code == kNoMoreFiles ||
      (code == 0 && now != original_->stamp)) {
    failure = {FailureKind::Changed};
    return false;
  }
  if (code == 0) code = original_->release();
  if (code != 0) {
    failure = system_failure(code);
    return false;
  }
  return swap(failure);
}

bool DosReplacement::swap(Failure& failure) {
  g_pending.stage = Stage::Swapping;
  Error code = rename(g_pending.target, g_pending.old_file);
  if (code != 0) {
    g_pending.stage = Stage::Writing;
    failure = system_failure(code);
    return false;
  }
  code = rename(g_pending.new_file, g_pending.target);
  if (code != 0) {
    failure = system_failure(code);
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
  // DOS may refuse to delete the old file, with SHARE where another
  // program holds it open, or where the disk was write-protected since:
  // the file is scrambled all the same, and the user is told what is left.
  old_kept_ = remove(g_pending.old_file);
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

// The tagline file as may_replace() finds it: its name and attributes.
struct Target {
  Name name{};
  std::uint16_t attributes = 0;
};

// Looks at the file `path`, opened for reading as `original`, into
// `target`. Returns why it may not be replaced, if it may not.
std::optional<Failure> may_replace(const std::string& path,
                                   const DosHeldFile& original,
                                   Target& target) {
  const Error code = make_name(path, target.name)
                         ? get_attributes(target.name, target.attributes)
                         : kFileNotFound;
  if (code != 0) return system_failure(code);
  if ((target.attributes & (kDirectory | kVolumeLabel)) != 0)
    return Failure{FailureKind::Failed, kNotRegularFile};
  // DOS opens no read-only file for writing, but DOSBox does on a disk
  // image.
  Error unwritable = original.unwritable;
  if (unwritable == 0 && (target.attributes & kReadOnly) != 0)
    unwritable = kAccessDenied;
  if (unwritable != 0) return system_failure(unwritable);
  return std::nullopt;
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

// Creates the new file beside `target`, step 1, under a name whose old
// file's name is free too, and notes both in g_pending. Returns 0, or the
// error.
Error create_new_file(const Name& target) {
  // Ticks of the BIOS clock since midnight tell runs apart.
  const std::uint16_t ticks = bios_data_word(0x6C);
  g_pending.target = target;
  // Should every name tried be taken, the run fails as if the last one was.
  Error code = kFileExists;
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
      return 0;
    }
    if (code != kFileExists && code != kAccessDenied) break;
  }
  return code;
}

}  // namespace

std::unique_ptr<FileReplacement> replace_held_file(
    std::unique_ptr<DosHeldFile> original, const std::string& path,
    Failure& failure) {
  Target target;
  if (std::optional<Failure> refusal = may_replace(path, *original, target)) {
    failure = std::move(*refusal);
    return nullptr;
  }
  if (const Error code = create_new_file(target.name); code != 0) {
    failure = system_failure(code);
    return nullptr;
  }
  return std::make_unique<DosReplacement>(std::move(original),
                                          target.attributes);
}

}  // namespace dos

void remove_pending_replacement() {
  using dos::g_pending;
  using dos::Stage;
  switch (g_pending.stage) {
    case Stage::None:
      return;
    case Stage::Swapping:
      // The tagline file gets its old content back; should that fail, both
      // contents stay on disk under their own names.
      if (!dos::exists(g_pending.target) &&
          dos::rename(g_pending.old_file, g_pending.target) != 0) {
        (void)dos::close_if_open(g_pending.handle);
        break;
      }
      [[fallthrough]];
    case Stage::Writing:
      (void)dos::close_if_open(g_pending.handle);
      (void)dos::remove(g_pending.new_file);
      break;
    case Stage::Replaced:
      (void)dos::remove(g_pending.old_file);
      break;
  }
  dos::flush_buffers();
  g_pending.stage = Stage::None;
}

}  // namespace veko
