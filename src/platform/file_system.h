// The files the program touches, behind a narrow interface: the real one
// for the platform, and an in-memory one for tests. Every platform keeps
// the contracts stated here, and says how a step failed with a Failure.
#ifndef VEKO_PLATFORM_FILE_SYSTEM_H_
#define VEKO_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace veko {

// A file open for reading.
class ReadFile {
 public:
  virtual ~ReadFile() = default;

  // Reads up to `size` bytes into `buffer`. Returns the number of bytes
  // read, 0 at the end of the file, or -1 on a read error, with the
  // system's reason in `failure` (Failed), or InUse where another program
  // has locked what was to be read; `failure` is untouched otherwise. A file
  // that is not a regular file, a directory among them, fails its first read.
  virtual long read(char* buffer, std::size_t size, Failure& failure) = 0;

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

// What a committed replacement left beside the file that the user should
// know of: the name of a file that holds the old content and could not be
// removed, which stays valid until the file system begins another
// replacement, and the system's reason, in code page 437; both empty when
// it left nothing.
struct LeftBehind {
  std::string_view name;
  std::string reason;
};

// A new content for an existing file, written beside it and put in its
// place only by commit(). Destroying an uncommitted replacement removes
// what was written and leaves the original as it was.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;

  // Appends the bytes of `pieces`, one after the other. Returns true once
  // all are written; false on failure, with the system's reason in
  // `failure` (Failed), after which the replacement can only be abandoned.
  virtual bool write(std::span<const WritePiece> pieces, Failure& failure) = 0;

  // Makes the written bytes durable and, if the original is still the
  // file that was read and unchanged since, puts them in its place in one
  // step, and returns true. Returns false with `failure` Changed, its
  // reason empty, if it is not; InUse if another program kept the
  // original open, in a way that keeps it from being replaced, for a
  // moment's wait; Failed, with the reason, if any part failed. In each
  // the original stays as it was. Called once at most.
  virtual bool commit(Failure& failure) = 0;

  // What a commit that returned true left behind; nothing unless the
  // platform replaces a file in steps that can leave the old content.
  virtual LeftBehind left_behind() const { return {}; }
};

// How long a run waits for another run's turn before it says so.
inline constexpr int kTurnWaitNoticeMilliseconds = 300;

// The entry that FileSystem::find() found, or why it found none.
struct Found {
  std::optional<Failure> failure;
  std::string name;
};

// The file that FileSystem::open_for_reading() opened, or why it did not.
struct Opened {
  std::optional<Failure> failure;
  std::unique_ptr<ReadFile> file;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Finds `name` in the current directory: the exact name if it exists,
  // else the one entry that matches it without regard to letter case.
  // Returns that entry's name. Returns a failure instead if neither exists
  // or more than one entry matches, NotFound with no reason, or if the
  // directory cannot be searched, Failed with the system's reason.
  virtual Found find(std::string_view name) = 0;

  // Opens `path`, a name that find() gave, for reading, and takes the turn
  // that runs on one file take one after the other, waiting a few seconds
  // for a run that has it; once that wait has lasted
  // kTurnWaitNoticeMilliseconds, `waiting` is called, once, and the wait
  // goes on. Returns the file; the file system keeps the file open and the
  // turn taken until a replacement of it is committed or abandoned, or
  // until the file system is destroyed, and the file returned only reads
  // it and may go first. Something that exists under `path` but is not a
  // regular file, a directory among them, is opened too, and its first
  // read fails with the system's reason. Returns a failure instead,
  // holding nothing: NotFound for a missing file or directory on the way;
  // Busy if another run held the file for the whole wait; InUse if another
  // program kept it open, in a way that keeps this run out, for that wait;
  // Changed if the name kept leading to another file than the one opened;
  // else Failed with the reason, the one kind whose reason is told, since a
  // missing file needs no explaining.
  virtual Opened open_for_reading(const std::string& path,
                                  const std::function<void()>& waiting) = 0;

  // Starts replacing the content of the regular file that was last opened
  // for reading as `path`. Returns the replacement, which holds the file
  // and the run's turn from now on; or null, with `failure` Failed and the
  // reason, if the file may not be replaced or the replacement cannot be
  // started, and the file is then no longer held. Without a file opened
  // for reading as `path` the reason is kNotOpenedForReading.
  virtual std::unique_ptr<FileReplacement> begin_replacement(
      const std::string& path, Failure& failure) = 0;
};

// The file system of the platform the program was built for.
std::unique_ptr<FileSystem> make_system_file_system();

// Removes the temporary file of a replacement of the system file system
// that is in progress, if there is one. Safe to call from a signal handler.
void remove_pending_replacement();

}  // namespace veko

#endif  // VEKO_PLATFORM_FILE_SYSTEM_H_
