// The new file of a replacement while it is a temporary: its name, which
// says that this program made it, its creation, the removal of those that
// runs ended by force left behind, and what the handler of an ending
// signal needs to know to remove a named one.
#ifndef VEKO_PLATFORM_TEMPORARY_LINUX_H_
#define VEKO_PLATFORM_TEMPORARY_LINUX_H_

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "platform/ending_signals_posix.h"
#include "platform/held_file_linux.h"

namespace veko {

// Blocks the signals that end the program while a temporary file gets
// its name, loses it or is renamed, so that the signal handler always
// knows its name.
class SignalBlock {
 public:
  SignalBlock() {
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// Tells the signal handler that `name` in `directory`, which leads to the
// file `st`, is the temporary file of the replacement in progress. The
// ending signals must be blocked.
void remember_pending_replacement(int directory, const std::string& name,
                                  const struct stat& st);

// Tells the signal handler that there is no temporary file to remove. The
// ending signals must be blocked.
void forget_pending_replacement();

// Removes `name` from `directory` if it leads to `file`, and to no other:
// a name that someone gave another file is left alone. Safe to call from
// a signal handler.
// Returns whether it did.
bool remove_if_same(int directory, const char* name, const struct stat& file);

// A temporary file name for `target` that cannot be guessed and says
// whose it is: a dot, the target's name, ".veko-" and six random letters
// or digits; of a name too long for that to fit a directory, only as much
// as fits. Empty, with errno set, if there is no randomness to be had.
std::string temporary_name(const std::string& target);

// The temporary name that a complete new file made without a name gets
// first: the name temporary_name() gives, with "linked" for its letters.
// A run that is ended between giving it and the rename leaves it behind.
std::string linked_temporary_name(const std::string& target);

// Removes the temporary files for `file` that runs ended by force left in
// its directory: regular files of one link that belong to the running
// user, or for root to the tagline file's owner, whose lock can be taken,
// so that no live run writes them. A name is removed only while it leads
// to the file whose lock was taken; no other file is opened but for
// reading. Runs that make their new files without a name leave the linked
// name behind, or another only where that one was taken, so the directory
// is listed only where this run's new file has a name of its own,
// `own_name` (the file system gives no unnamed ones, and earlier runs did
// as this one), or where the linked name is taken by what cannot be
// removed. `own_name` is never removed; it is empty for a new file that
// has no name.
void remove_stale_temporaries(const LinuxHeldFile& file,
                              const std::string& own_name);

// The new file of a replacement as it was made: its descriptor, -1 with
// errno set if it could not be made; its name, empty while it has none;
// and its status.
struct Temporary {
  int fd = -1;
  std::string name;
  struct stat st = {};
};

// Creates the new file in `file`'s directory, readable and writable by
// its owner only, and locks it. Where the file system allows, it has no
// name until it is complete, so that nothing is left behind whatever ends
// the run and nobody else can reach it. Elsewhere it gets a name that
// cannot be guessed.
Temporary create_temporary(const LinuxHeldFile& file);

}  // namespace veko

#endif  // VEKO_PLATFORM_TEMPORARY_LINUX_H_
