// The files the program touches, behind a narrow interface: the real one
// for the platform, and an in-memory one for tests.
#ifndef VEKO_TAGFILE_FILE_SYSTEM_H_
#define VEKO_TAGFILE_FILE_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace veko {

// A file open for reading.
class ReadFile {
 public:
  virtual ~ReadFile() = default;

  // Reads up to `size` bytes into `buffer`. Returns the number of bytes
  // read, 0 at the end of the file, or -1 on a read error, with the
  // system's reason in `error`.
  virtual long read(char* buffer, std::size_t size, std::string& error) = 0;

  // The file's size when it was opened; a hint, the file may change.
  virtual std::size_t size_hint() const = 0;
};

enum class CommitStatus {
  Committed,
  Failed,   // something failed; the reason says what
  Changed,  // the file is no longer the one that was read, or was changed
};

// A new content for an existing file, written beside it and put in its
// place only by commit(). Destroying an uncommitted replacement removes
// what was written and leaves the original as it was.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;

  // Appends the bytes of `pieces`, one after the other. Returns false on
  // failure, with the system's reason in `error`; the replacement can then
  // only be abandoned.
  virtual bool write(std::span<const std::string_view> pieces,
                     std::string& error) = 0;

  // Makes the written bytes durable and, if the original is still the
  // file that was read and unchanged since, puts them in its place in one
  // step. Otherwise, or if any part failed (with the reason in `error`),
  // the original stays as it was.
  virtual CommitStatus commit(std::string& error) = 0;
};

enum class OpenStatus {
  Opened,
  NotFound,  // no such file
  Failed,    // the file exists but could not be opened
  Busy,      // another run held the file for the whole wait
  Changed,   // the name kept leading to another file than the one opened
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Finds `name` in the current directory: the exact name if it exists,
  // else the one entry that matches it without regard to letter case.
  // Returns false if neither exists.
  virtual bool find(std::string_view name, std::string& found) = 0;

  // Opens `path`, a name that find() gave, for reading, and takes the lock
  // that runs on one file take in turn, waiting a few seconds for a run
  // that holds it. The file system keeps the file open and locked until a
  // replacement of it is committed or abandoned, or until the file system
  // is destroyed; `file` only reads it and may go first.
  virtual OpenStatus open_for_reading(const std::string& path,
                                      std::unique_ptr<ReadFile>& file,
                                      std::string& error) = 0;

  // Starts replacing the content of the file that was last opened for
  // reading as `path`. Returns null, with the reason in `error`, if the
  // replacement cannot be started; the file is then no longer held.
  virtual std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, std::string& error) = 0;
};

// The file system of the platform the program was built for.
std::unique_ptr<FileSystem> make_system_file_system();

// Removes the temporary file of a replacement of the system file system
// that is in progress, if there is one. Safe to call from a signal handler.
void remove_pending_replacement();

}  // namespace veko

#endif  // VEKO_TAGFILE_FILE_SYSTEM_H_
