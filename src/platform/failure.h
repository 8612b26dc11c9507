// How a step on the tagline file fails: one type on every platform and in
// every layer above, passed up as it is, with the refusals that more than
// one platform gives worded once.
#ifndef VEKO_PLATFORM_FAILURE_H_
#define VEKO_PLATFORM_FAILURE_H_

#include <string>

namespace veko {

enum class FailureKind {
  Failed,       // the system failed or refused; the reason says why
  NotFound,     // no such file, or no such directory on the way to it
  Busy,         // another run held the file for the whole wait
  InUse,        // another program holds the file open and keeps it
  Changed,      // the file is no longer the one that was read, or was changed
  TooLarge,     // no buffer the size of the file could be had
  OutOfMemory,  // memory ran out
  TooMany,      // the file holds more records than the table takes
  Utf16,        // the file is UTF-16 text, which the program does not read
  Utf32,        // the file is UTF-32 text, which the program does not read
};

struct Failure {
  // The copies and moves are functions of their own (failure.cc), which
  // keeps the DOS programs small: a string's copy or move inlined at every
  // step that passes a failure on costs more than the call.
  Failure(FailureKind failure_kind = FailureKind::Failed);
  Failure(FailureKind failure_kind, std::string failure_reason);
  Failure(const Failure& other);
  Failure(Failure&& other) noexcept;
  Failure& operator=(const Failure& other);
  Failure& operator=(Failure&& other) noexcept;
  ~Failure();

  FailureKind kind;
  // Why, for Failed: the system's reason or the program's own refusal, in
  // UTF-8 without a line end; whoever shows it puts it in the encoding of
  // what it shows. Empty for the other kinds, which say all there is to
  // say.
  std::string reason;
};

// The refusals of the file systems that more than one platform gives.
inline constexpr char kNotRegularFile[] = "Not a regular file";
inline constexpr char kMoreThanOneLink[] =
    "The file has more than one hard link";
// The answer of every platform to a replacement begun without the file
// having been opened for reading under that name.
inline constexpr char kNotOpenedForReading[] =
    "The file was not opened for reading";

}  // namespace veko

#endif  // VEKO_PLATFORM_FAILURE_H_
