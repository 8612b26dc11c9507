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
// fail, both files are kept and the error names them. A failure in 4
// leaves the old file, which the run names as it says the file is
// scrambled.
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
// write the file meanwhile. Without SHARE nothing shows that another program
// holds the file open: should it write through its handle after 4, it writes
// into a deleted file and can damage the disk, which docs/dos.md warns of.
// Runs never wait for each other.
// Names are matched without regard to letter case by DOS itself.
//
// This file holds the operations that the core of the file system
// (file_system.cc) runs on, and the lookup of the name among them;
// reading_dos.cc the opening, replacement_dos.cc the four steps and
// file_calls_dos.cc the calls of DOS they make.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_calls_dos.h"
#include "platform/file_system_core.h"
#include "platform/process_dos.h"
#include "platform/reading_dos.h"
#include "platform/replacement_dos.h"

namespace veko {
namespace {

using dos::Error;
using dos::Name;

class DosFileSystem : public FileSystemCore {
 protected:
  Found look_up(std::string_view name) override {
    Name dos_name;
    std::uint16_t attributes;
    const Error code = dos::make_name(name, dos_name)
                           ? dos::get_attributes(dos_name, attributes)
                           : dos::kFileNotFound;
    if (code != 0) return {dos::missing_or_failed(code), {}};
    return {std::nullopt, std::string(name)};
  }

  OpenTry open_and_lock(const std::string& path) override {
    dos::end_run_if_interrupted();
    Name name;
    if (!dos::make_name(path, name))
      return failed_try(Failure{FailureKind::NotFound});
    return dos::open_and_lock(name);
  }

  // Never called: DOS gives none of the failures worth another try.
  void pause(int /*milliseconds*/) override {}

  std::unique_ptr<FileReplacement> make_new_file(std::unique_ptr<HeldFile> held,
                                                 const std::string& path,
                                                 Failure& failure) override {
    dos::end_run_if_interrupted();
    return dos::replace_held_file(
        std::unique_ptr<dos::DosHeldFile>(
            static_cast<dos::DosHeldFile*>(held.release())),
        path, failure);
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<DosFileSystem>();
}

}  // namespace veko
