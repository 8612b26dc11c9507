// The file system of Windows. The tagline file is read through one handle
// that holds a lock, so that runs take turns, and that lets no other
// program write the file; it stays open until the new file is to be moved
// over it, which cannot be done while it is open. A replacement is written
// to a new, exclusively created file beside the tagline file, flushed to
// disk and moved over it in one step once it is complete, and only if the
// name still leads to the very file that was read (the same volume and
// file index) and that file is unchanged, as looked at just before each
// try of the move; so the tagline file is at every moment either the old
// or the complete new content. Runs on one file take turns from the open
// to the move by a mutex named after the file's full path. Names are
// matched without regard to letter case by the system itself.
//
// This file holds the lookup of the name; reading_win32.cc the opening,
// the turn and the lock, and replacement_win32.cc the new file and the
// move.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/file_names_win32.h"
#include "platform/file_system.h"
#include "platform/reading_win32.h"
#include "platform/replacement_win32.h"
#include "platform/system_io_win32.h"

namespace veko {
namespace {

using win32::HeldFile;

class WindowsFileSystem : public FileSystem {
 public:
  bool find(std::string_view name, std::string& found,
            Failure& failure) override {
    found.assign(name);
    const std::wstring wide = win32::widen(name);
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
      failure = missing_or_failed(GetLastError());
      return false;
    }
    FindClose(search);
    // The entry's own spelling, so that replacing the file keeps its letter
    // case. A match through the short name of another file is not taken.
    if (CompareStringOrdinal(entry.cFileName, -1, wide.c_str(), -1, TRUE) ==
        CSTR_EQUAL)
      found = win32::narrow(entry.cFileName);
    return true;
  }

  bool open_for_reading(const std::string& path,
                        std::unique_ptr<ReadFile>& file, Failure& failure,
                        const std::function<void()>& waiting) override {
    held_.reset();
    return win32::open_held_file(path, file, failure, waiting, held_);
  }

  std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, Failure& failure) override {
    if (!held_ || held_->opened_as != path) {
      failure = {FailureKind::Failed, kNotOpenedForReading};
      return nullptr;
    }
    return win32::replace_held_file(std::move(held_), path, failure);
  }

 private:
  std::unique_ptr<HeldFile> held_;
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<WindowsFileSystem>();
}

}  // namespace veko
