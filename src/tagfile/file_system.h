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

  // Makes the written bytes durable and puts them in place of the original
  // in one step. Returns false, with the reason in `error`, if any part
  // failed; the original then stays as it was.
  virtual bool commit(std::string& error) = 0;
};

enum class OpenStatus {
  Opened,
  NotFound,  // no such file
  Failed,    // the file exists but could not be opened
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Finds `name` in the current directory: the exact name if it exists,
  // else the one entry that matches it without regard to letter case.
  // Returns false if neither exists.
  virtual bool find(std::string_view name, std::string& found) = 0;

  // Opens `path` for reading.
  virtual OpenStatus open_for_reading(const std::string& path,
                                      std::unique_ptr<ReadFile>& file,
                                      std::string& error) = 0;

  // Starts replacing the content of the existing file `path`. Returns null,
  // with the reason in `error`, if the replacement cannot be started.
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
