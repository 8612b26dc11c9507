// The files the program touches, behind a narrow interface: the real one
// for the platform, and an in-memory one for tests. Every platform keeps
// the contracts stated here; an error text is the system's reason, in
// code page 437, without a line end.
#ifndef VEKO_PLATFORM_FILE_SYSTEM_H_
#define VEKO_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <functional>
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
  // system's reason in `error`; `error` is untouched otherwise. A file
  // that is not a regular file, a directory among them, fails its first
  // read.
  virtual long read(char* buffer, std::size_t size, std::string& error) = 0;

  // The file's size when it was opened, 0 for one that is not a regular
  // file; a hint, the file may change.
  virtual std::size_t size_hint() const = 0;

  // Moves past the hole at the current position, if the file has one
  // there: a stretch that the file system keeps no data for, which reads
  // as zero bytes. Returns whether it moved. A file system that cannot
  // tell has no holes.
  virtual bool skip_hole() { return false; }
};

// `size` bytes at `data`, to be written. Laid out as the gathering write
// of a Unix system takes its buffers, so that it can take them as they are.
struct WritePiece {
  const char* data;
  std::size_t size;

  std::string_view text() const { return {data, size}; }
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

  // Appends the bytes of `pieces`, one after the other. Returns true once
  // all are written; false on failure, with the system's reason in
  // `error`, after which the replacement can only be abandoned.
  virtual bool write(std::span<const WritePiece> pieces,
                     std::string& error) = 0;

  // Makes the written bytes durable and, if the original is still the
  // file that was read and unchanged since, puts them in its place in one
  // step: Committed. Changed if it is not; Failed, with the reason in
  // `error`, if any part failed. In both the original stays as it was.
  // Called once at most.
  virtual CommitStatus commit(std::string& error) = 0;
};

// How open_for_reading() ended. NotFound and Failed both refuse the run
// as a file that cannot be opened; only Failed has its reason told on
// standard error, since a missing file needs no explaining beyond that.
enum class OpenStatus {
  Opened,
  NotFound,  // no such file, or no such directory on the way to it
  Failed,    // the file exists but could not be opened; `error` says why
  Busy,      // another run held the file for the whole wait
  Changed,   // the name kept leading to another file than the one opened
};

// How long a run waits for another run's turn before it says so.
inline constexpr int kTurnWaitNoticeMilliseconds = 300;

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Finds `name` in the current directory: the exact name if it exists,
  // else the one entry that matches it without regard to letter case.
  // Returns true with that entry's name in `found`. Returns false, with
  // nothing to be learnt from `found`, if neither exists or more than one
  // entry matches, `error` then left empty, or if the directory cannot be
  // searched, with the system's reason in `error`.
  virtual bool find(std::string_view name, std::string& found,
                    std::string& error) = 0;

  // Opens `path`, a name that find() gave, for reading, and takes the turn
  // that runs on one file take one after the other, waiting a few seconds
  // for a run that has it; once that wait has lasted
  // kTurnWaitNoticeMilliseconds, `waiting` is called, once, and the wait
  // goes on. Returns Opened with the file in `file`; the file system keeps
  // the file open and the turn taken until a replacement of it is
  // committed or abandoned, or until the file system is destroyed, and
  // `file` only reads it and may go first. Something that exists under
  // `path` but is not a regular file, a directory among them, is Opened
  // too, and its first read fails with the system's reason. Any other
  // status leaves `file` as it was and holds nothing; `error` then holds
  // the reason for NotFound and Failed.
  virtual OpenStatus open_for_reading(const std::string& path,
                                      std::unique_ptr<ReadFile>& file,
                                      std::string& error,
                                      const std::function<void()>& waiting) = 0;

  // Starts replacing the content of the regular file that was last opened
  // for reading as `path`. Returns the replacement, which holds the file
  // and the run's turn from now on; or null, with the reason in `error`,
  // if the replacement cannot be started, and the file is then no longer
  // held.
  virtual std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, std::string& error) = 0;
};

// The file system of the platform the program was built for.
std::unique_ptr<FileSystem> make_system_file_system();

// Removes the temporary file of a replacement of the system file system
// that is in progress, if there is one. Safe to call from a signal handler.
void remove_pending_replacement();

// A file that is there but is not a regular file: each read fails with
// `reason`, and its size is 0.
std::unique_ptr<ReadFile> make_refused_read_file(std::string reason);

}  // namespace veko

#endif  // VEKO_PLATFORM_FILE_SYSTEM_H_
