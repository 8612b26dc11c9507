// The replacement of the tagline file: refused where the file's links,
// owner, flags or permissions forbid it; else a new file, written, made
// like the original and renamed over it once it is complete and on disk,
// with a last look at both names just before the rename and one at the
// new file after it.

#include "platform/replacement_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/attributes_posix.h"
#include "platform/system_io_posix.h"
#include "platform/temporary_posix.h"

namespace veko {
namespace {

// How long the look after an exchange waits for an open of the original
// that was on its way when the exchange was made: one that has found the
// file by its name reaches the lease within the same system call, unless
// the system stops it there, which no wait can cover. A wait longer than
// this costs every run more than the rest of its time on a small file.
constexpr long kOpenerMomentNanoseconds = 250'000;

// A hash of the bytes of a file, FNV-1a of 64 bits: content rewritten in
// place, of the same size, is told from what was written by it.
class ContentHash {
 public:
  void add(std::string_view bytes) {
    for (const char c : bytes)
      value_ = (value_ ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 14695981039346656037ULL;
};

// The reason that the flags of `fd`, the tagline file or its directory,
// forbid replacing the file; null if none do, or if the file system has
// no such flags. An immutable file or directory, or an append-only one,
// keeps its names as they are, and a new file made in an append-only
// directory could never be removed.
const char* forbidding_flags(int fd, bool directory) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return nullptr;
  if ((flags & FS_IMMUTABLE_FL) != 0)
    return directory ? "the file's directory is immutable (chattr +i)"
                     : "the file is immutable (chattr +i)";
  if ((flags & FS_APPEND_FL) != 0)
    return directory ? "the file's directory is append-only (chattr +a)"
                     : "the file is append-only (chattr +a)";
  return nullptr;
}

class PosixReplacement : public FileReplacement {
 public:
  // `temp` is the new file's name, empty while it has none; `made` is its
  // status.
  PosixReplacement(std::unique_ptr<HeldFile> original, int fd, std::string temp,
                   const struct stat& made)
      : original_(std::move(original)),
        fd_(fd),
        temp_(std::move(temp)),
        wanted_{original_->st.st_uid, original_->st.st_gid,
                static_cast<mode_t>(original_->st.st_mode & 07777)},
        made_(made) {}

  ~PosixReplacement() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) {
      SignalBlock block;
      remove_temporary();
    }
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  bool write(std::span<const WritePiece> pieces, Failure& failure) override {
    // What goes to another user is read back once it has its name.
    if (!stays_own()) {
      for (const WritePiece& piece : pieces) written_.add(piece.text());
    }
    const int code = write_all(fd_, pieces);
    if (code != 0) failure = system_failure(code);
    return code == 0;
  }

  // Whether the new file stays the running user's: it was then made like
  // the original before it was written, and nobody else can write it.
  bool stays_own() const { return wanted_.uid == effective_user(); }

  // Gives the new file the original's group, where it may have it, and
  // makes it like the original. Returns false with the reason in `failure`.
  bool make_like_original(Failure& failure) {
    const KeptGroup kept = keep_group(fd_, made_, original_->st);
    if (kept.failure) {
      failure = *kept.failure;
      return false;
    }
    made_.st_gid = wanted_.gid = kept.gid;
    return made_like(make_like(original_->fd, fd_, wanted_, made_), failure);
  }

  bool commit(Failure& failure) override {
    // The new file as written, before another user may write it too.
    if (::fstat(fd_, &made_) != 0) return fail(failure);
    if (!give_back(failure) || !note_change_time(fd_, failure)) return false;
    if (::fsync(fd_) != 0) return fail(failure);
    // The new file's lock outlives the close that reports a failed write,
    // so that a run that finds the new file under the name waits until
    // this one has looked at it there. An unnamed file is given its name
    // through the same second descriptor, after that close, so that a
    // signal that ends the run until then leaves nothing behind.
    const Descriptor locked(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    if (locked.fd < 0 || ::close(std::exchange(fd_, -1)) != 0)
      return fail(failure);
    if (!rename_over_original(locked.fd, failure)) return false;
    // The rename is done; making it durable is all that is left, and a
    // directory that cannot be synced leaves the file no less complete.
    ::fsync(original_->directory);
    // Whoever could replace or rewrite the new file in the last moment
    // before the rename has put their own content in place of the run's:
    // the owner it was given to may even have set its time back.
    if (is_made(original_->name.c_str(), false) &&
        (stays_own() || reads_back(locked.fd)))
      return true;
    failure = {FailureKind::Changed, {}};
    return false;
  }

 private:
  // Sets `failure` to the reason for errno; returns false.
  static bool fail(Failure& failure) {
    failure = system_failure(errno);
    return false;
  }

  // Gives the new file back what its writing took away, the set-id bits
  // and the capabilities; one that goes to another user is made like the
  // original only now. Returns false with the reason in `failure`.
  bool give_back(Failure& failure) {
    // A write clears the set-id bits and the capabilities, so those are
    // given back after the last one. A new file that goes to another user
    // is made like the original only now, so that it is the running user's
    // while it is written.
    if (stays_own()) {
      bool changed = false;
      return (!capabilities_ ||
              copy_attribute(original_->fd, fd_, kCapabilities, changed,
                             failure)) &&
             keep_mode(fd_, made_, wanted_.mode, failure);
    }
    return made_like(make_like(original_->fd, fd_, wanted_, made_), failure);
  }

  // Keeps what make_like() found of the original's capabilities. Returns
  // whether it made the new file like the original, with the reason in
  // `failure` if not.
  bool made_like(MadeLike made, Failure& failure) {
    capabilities_ = made.capabilities;
    if (!made.failure) return true;
    failure = std::move(*made.failure);
    return false;
  }

  // Gives the new file, open on `locked`, the original's name: first a
  // temporary one if it has none, then the rename, if the original is
  // unchanged and the new file is as the run left it. Returns false with
  // `failure` Changed, or Failed with the reason, and the new file's name
  // removed, if not.
  bool rename_over_original(int locked, Failure& failure) {
    const int directory = original_->directory;
    const char* name = original_->name.c_str();
    // From the name given to the rename no ending signal is taken, so none
    // can leave the new file behind under its temporary name.
    SignalBlock block;
    if (temp_.empty() && !give_name(locked, failure)) return false;
    // The last look before the rename, at both names. Only a writer that
    // does not take the lock can still come between them, in the time of
    // one call; where the file is leased, the look after the exchange
    // below catches that writer too.
    if (!unchanged() || !is_made(temp_.c_str(), true)) {
      remove_temporary();
      failure = {FailureKind::Changed, {}};
      return false;
    }
    // Where the file system cannot exchange two names, the rename is all
    // there is.
    const bool exchanged =
        original_->leased && ::renameat2(directory, temp_.c_str(), directory,
                                         name, RENAME_EXCHANGE) == 0;
    if (exchanged) return keep_exchange(failure);
    if ((original_->leased && errno != EINVAL) ||
        ::renameat(directory, temp_.c_str(), directory, name) != 0) {
      failure = system_failure(errno);
      remove_temporary();
      return false;
    }
    committed_ = true;
    forget_pending_replacement();
    return true;
  }

  // Settles the exchange that put the new file under the original's name
  // and the original under the new file's, after a moment for an open of
  // the original already on its way. The exchange changes both files'
  // change times, so identity, size, modification time and the lease are
  // what is looked at.
  //
  // - The new file as the run left it, and the original as it was read and
  //   not opened for writing nor truncated since it was leased: the
  //   exchange stands, and the original's old name is removed. Returns
  //   true.
  // - The new file changed since the exchange, or its name replaced:
  //   another program saved through the name, and its save stands. The
  //   original goes only if nobody is on the way to writing it; otherwise
  //   it keeps the temporary name, with what that program writes.
  // - The original opened for writing or changed, the new file untouched:
  //   the original gets its name back, and the new file goes. A program
  //   held up by the lease writes to the original once the run lets go.
  //
  // Returns false with `failure` Changed in the last two; or Failed with
  // the reason, both files left, if the exchange cannot be undone.
  bool keep_exchange(Failure& failure) {
    const int directory = original_->directory;
    const timespec moment = {0, kOpenerMomentNanoseconds};
    ::nanosleep(&moment, nullptr);
    const struct stat& then = original_->st;
    struct stat now;
    struct stat named;
    const bool original_as_read =
        lease_unbroken(*original_) && ::fstat(original_->fd, &now) == 0 &&
        now.st_size == then.st_size && same_time(now.st_mtim, then.st_mtim) &&
        ::fstatat(directory, temp_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(named, then);
    const bool new_in_place = is_made(original_->name.c_str(), false);
    if (new_in_place && original_as_read) {
      committed_ = true;
      forget_pending_replacement();
      remove_if_same(directory, temp_.c_str(), then);
      temp_.clear();
      return true;
    }
    failure = {FailureKind::Changed, {}};
    if (!new_in_place) {
      forget_pending_replacement();
      if (original_as_read) remove_if_same(directory, temp_.c_str(), then);
      temp_.clear();
      return false;
    }
    if (::renameat2(directory, temp_.c_str(), directory,
                    original_->name.c_str(), RENAME_EXCHANGE) != 0) {
      failure = system_failure(errno);
      forget_pending_replacement();
      temp_.clear();
      return false;
    }
    remove_temporary();
    return false;
  }

  // Whether the new file open on `fd` holds what the run wrote to it.
  bool reads_back(int fd) const {
    ContentHash read;
    char block[1 << 14];
    off_t at = 0;
    for (;;) {
      const ssize_t got = ::pread(fd, block, sizeof block, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      read.add({block, static_cast<std::size_t>(got)});
      at += got;
    }
    return at == made_.st_size && read.value() == written_.value();
  }

  // Notes the change time of a new file that goes to another user, which
  // moves with every change made to it from now on, a write or a time set
  // back among them; its owner's own changes are the run's last but for
  // its name. Returns false with the reason in `failure` if the file
  // cannot be looked at.
  bool note_change_time(int fd, Failure& failure) {
    if (stays_own()) return true;
    struct stat now;
    if (::fstat(fd, &now) != 0) return fail(failure);
    made_.st_ctim = now.st_ctim;
    return true;
  }

  // Links the unnamed new file open on `fd`, whose status `made_` holds,
  // into the directory under a temporary name; the ending signals must be
  // blocked.
  bool give_name(int fd, Failure& failure) {
    char path[32];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The linked name first, which the next run looks for without listing
    // the directory should this run end before the rename.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = linked_temporary_name(original_->name);
      if (attempt > 0 && !temporary_name(original_->name, name)) break;
      if (::linkat(AT_FDCWD, path, original_->directory, name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        remember_pending_replacement(original_->directory, name, made_);
        temp_ = std::move(name);
        return note_change_time(fd, failure);
      }
      if (errno != EEXIST) break;
    }
    return fail(failure);
  }

  // Removes the new file's name, if it has one and still leads to the new
  // file; the ending signals must be blocked.
  void remove_temporary() {
    if (temp_.empty()) return;
    remove_if_same(original_->directory, temp_.c_str(), made_);
    forget_pending_replacement();
    temp_.clear();
  }

  // Whether the original's name still leads to the file that was read,
  // and that file's size and times are those it had when it was locked.
  bool unchanged() const {
    const struct stat& then = original_->st;
    struct stat named;
    struct stat now;
    return ::fstatat(original_->directory, original_->name.c_str(), &named,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(named, then) && ::fstat(original_->fd, &now) == 0 &&
           now.st_size == then.st_size &&
           same_time(now.st_mtim, then.st_mtim) &&
           same_time(now.st_ctim, then.st_ctim);
  }

  // Whether `name` leads to the new file as the run left it: the same
  // file, of the size it had when it was complete. Its times are looked at
  // only on a file given to another user, who may write it in place: a
  // file system in user space may give the file the time of its last close
  // only later. The modification time can be set back by that user, the
  // change time cannot; a rename changes it, so it is looked at only
  // `before_rename`.
  bool is_made(const char* name, bool before_rename) const {
    struct stat named;
    return ::fstatat(original_->directory, name, &named, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           same_file(named, made_) && named.st_size == made_.st_size &&
           (stays_own() ||
            (same_time(named.st_mtim, made_.st_mtim) &&
             (!before_rename || same_time(named.st_ctim, made_.st_ctim))));
  }

  std::unique_ptr<HeldFile> original_;
  int fd_;
  std::string temp_;
  Wanted wanted_;
  struct stat made_;           // the new file when made, and once complete
  ContentHash written_;        // of what goes to another user
  bool capabilities_ = false;  // the original has capabilities
  bool committed_ = false;
};

// Whether `held` may be replaced: it has no other names, it is the
// running user's or the user is root, no flags of it or of its directory
// forbid it, and the user may write it. Returns false with the reason in
// `failure` if not.
bool may_replace(const HeldFile& held, Failure& failure) {
  const struct stat& st = held.st;
  // A rename would silently split the file from its other names.
  if (st.st_nlink > 1) {
    failure = {FailureKind::Failed, kMoreThanOneLink};
    return false;
  }
  // The new file must belong to the file's owner, and only root can give
  // a file away.
  const bool own = st.st_uid == effective_user();
  if (!own && effective_user() != 0) {
    failure = {FailureKind::Failed, "The file belongs to another user"};
    return false;
  }
  // Nothing is made in a directory, or renamed over a file, whose flags
  // forbid it.
  for (const bool directory : {false, true}) {
    if (const char* why =
            forbidding_flags(directory ? held.directory : held.fd, directory)) {
      failure = {FailureKind::Failed, why};
      return false;
    }
  }
  // A file its owner made read-only stays as it is, as it would if it were
  // rewritten in place.
  const char* name = held.name.c_str();
  if (::faccessat(held.directory, name, W_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno != EINVAL ||
       ::faccessat(held.directory, name, W_OK, AT_EACCESS) != 0)) {
    failure = system_failure(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<FileReplacement> begin_replacement_of(
    std::unique_ptr<HeldFile> held, Failure& failure) {
  if (!may_replace(*held, failure)) return nullptr;
  std::string temp;
  struct stat made;
  const int fd = create_temporary(*held, temp, made);
  if (fd < 0) {
    failure = system_failure(errno);
    return nullptr;
  }
  remove_stale_temporaries(*held, temp);
  auto replacement = std::make_unique<PosixReplacement>(std::move(held), fd,
                                                        std::move(temp), made);
  // A new file that is to go to another user stays the running user's
  // until it is complete. One of the user's own is made like the original
  // now, so that what cannot be kept refuses the run before anything is
  // written; it is made so again once written.
  if (replacement->stays_own() && !replacement->make_like_original(failure))
    return nullptr;
  return replacement;
}

}  // namespace veko
