// The file system of a Unix system. The tagline file is read through one
// descriptor, locked so that runs take turns, and kept open until the run
// is over. A replacement is written to a new file in the directory that
// holds the tagline file and renamed over it once it is complete and on
// disk, and only if the name still leads to the very file that was read
// and that file is unchanged; so the tagline file is at every moment
// either the old or the complete new content, and another program's edit
// is never overwritten. Every name is looked up relative to a directory
// opened once, so that no directory renamed or replaced during the run
// can redirect the write-back. Symbolic links on the way to the file are
// followed by the program itself, one name at a time, so that a link
// another user planted cannot lead a run to a file that user could not
// change; and nothing but a regular file is ever opened. The new file's
// name says that this program made it, and no other file is ever removed,
// renamed or opened for writing.
//
// This file holds the operations that the core of the file system
// (file_system.cc) runs on: the name looked up and the directory listed,
// and the file handed on to be opened and to be replaced. The walk along
// its path (path_walk_linux.cc), the reading (reading_linux.cc), the
// replacement (replacement_linux.cc), the temporary file
// (temporary_linux.cc) and the attributes copied to it
// (attributes_linux.cc) are each in a file of their own.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system_core.h"
#include "platform/held_file_linux.h"
#include "platform/reading_linux.h"
#include "platform/replacement_linux.h"
#include "platform/system_io_posix.h"

namespace veko {
namespace {

class LinuxFileSystem : public FileSystemCore {
 protected:
  Found look_up(std::string_view name) override {
    std::string found(name);
    const int here = working_directory();
    if (here < 0) return {system_failure(errno), {}};
    struct stat st;
    if (::fstatat(here, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return {std::nullopt, std::move(found)};
    return {Failure{FailureKind::NotFound}, {}};
  }

  Found match_case(std::string_view name) override {
    const int listing =
        ::openat(here_.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return {system_failure(errno), {}};
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      Failure failure = system_failure(errno);
      ::close(listing);
      return {std::move(failure), {}};
    }
    CaseMatch match(name);
    while (const dirent* entry = ::readdir(dir)) match.offer(entry->d_name);
    ::closedir(dir);
    return std::move(match).found();
  }

  OpenTry open_and_lock(const std::string& path) override {
    const int here = working_directory();
    if (here < 0) return failed_try(system_failure(errno));
    return veko::open_and_lock(here, path);
  }

  void pause(int milliseconds) override {
    const timespec pause = {0, milliseconds * 1'000'000L};
    ::nanosleep(&pause, nullptr);
  }

  std::unique_ptr<FileReplacement> make_new_file(std::unique_ptr<HeldFile> held,
                                                 const std::string& /*path*/,
                                                 Failure& failure) override {
    return begin_replacement_of(
        std::unique_ptr<LinuxHeldFile>(
            static_cast<LinuxHeldFile*>(held.release())),
        failure);
  }

 private:
  // The current directory, opened once; -1, errno saying why, if it
  // cannot be opened.
  int working_directory() {
    if (here_.fd < 0)
      here_.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return here_.fd;
  }

  Descriptor here_{-1};
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<LinuxFileSystem>();
}

}  // namespace veko
