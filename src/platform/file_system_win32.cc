// The file system of Windows. The tagline file is read through one handle
// that holds a lock, so that runs take turns, and that lets no other
// program write the file, nor move another file over it. A replacement is
// written to a new, exclusively created file beside the tagline file and
// flushed to disk; once it is complete, with both files open so that no
// one can write, move or remove them, and the tagline file found to be the
// very file that was read (the same volume and file index), unchanged,
// the tagline file is moved aside under a name of its own and the new file
// moved to its name, only while that name is free. So the tagline file is
// at every moment either the old or the complete new content, save for the
// moment between the two moves, when the old one is under its set-aside
// name, and another program's save is never lost (replacement_win32.cc
// tells why). Runs on one file take turns from the open to the move by a
// mutex named after the file's full path. Names are matched without regard
// to letter case by the system itself.
//
// This file holds the operations that the core of the file system
// (file_system.cc) runs on, and the lookup of the name among them;
// reading_win32.cc the opening, the turn and the lock, and
// replacement_win32.cc the new file, the moves and the removal of the new
// files that runs ended by force left.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_names_win32.h"
#include "platform/file_system_core.h"
#include "platform/reading_win32.h"
#include "platform/replacement_win32.h"
#include "platform/run_turn_win32.h"
#include "platform/system_io_win32.h"

namespace veko {
namespace {

using win32::WindowsHeldFile;

// Looks for `name` in the current directory. Returns whether it is found,
// with the first entry found in `entry`; GetLastError() says why not.
bool search_for(const std::wstring& name, WIN32_FIND_DATAW& entry) {
  const HANDLE search = FindFirstFileExW(name.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

class WindowsFileSystem : public FileSystemCore {
 protected:
  Found look_up(std::string_view name) override {
    const std::wstring wide = win32::widen(name);
    WIN32_FIND_DATAW entry;
    if (!search_for(wide, entry)) {
      const Failure failure = missing_or_failed(GetLastError());
      // A run between the two moves that put its new file in the tagline
      // file's place leaves the name free for a moment, and holds its turn
      // on the file the while; once the turn can be had, the name is
      // looked up again.
      if (failure.kind != FailureKind::NotFound) return {failure, {}};
      win32::RunTurn turn;
      if (!turn.take(wide)) return {Failure{FailureKind::Busy}, {}};
      if (!search_for(wide, entry))
        return {missing_or_failed(GetLastError()), {}};
    }
    // The entry's own spelling, so that replacing the file keeps its letter
    // case. A match through the short name of another file is not taken.
    if (CompareStringOrdinal(entry.cFileName, -1, wide.c_str(), -1, TRUE) ==
        CSTR_EQUAL)
      return {std::nullopt, win32::narrow(entry.cFileName)};
    return {std::nullopt, std::string(name)};
  }

  OpenTry open_and_lock(const std::string& path) override {
    return win32::open_and_lock(path);
  }

  void pause(int milliseconds) override {
    Sleep(static_cast<DWORD>(milliseconds));
  }

  std::unique_ptr<FileReplacement> make_new_file(std::unique_ptr<HeldFile> held,
                                                 const std::string& path,
                                                 Failure& failure) override {
    return win32::replace_held_file(
        std::unique_ptr<WindowsHeldFile>(
            static_cast<WindowsHeldFile*>(held.release())),
        path, failure);
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<WindowsFileSystem>();
}

}  // namespace veko
