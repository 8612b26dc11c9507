// What the new file of a replacement is given to be like the tagline
// file: its owner and group, its permission bits and its extended
// attributes, an ACL, a security label and capabilities among them.
#ifndef VEKO_PLATFORM_ATTRIBUTES_POSIX_H_
#define VEKO_PLATFORM_ATTRIBUTES_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

#include "platform/failure.h"

namespace veko {

// The extended attribute that holds a program's capabilities, which a
// write to the file takes away.
inline constexpr char kCapabilities[] = "security.capability";

// The owner, group and permission bits the new file is to end with.
struct Wanted {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Gives `to` the value of `from`'s extended attribute `name`, unless it
// has it already; one that `from` has not is left alone. Sets `changed`
// if `to` is given it. Returns false with the reason in `failure` if it
// cannot be copied.
bool copy_attribute(int from, int to, const char* name, bool& changed,
                    Failure& failure);

// Gives `fd`, whose status is `made`, the permission bits `mode` unless
// it has them. Returns false with the reason in `failure`.
bool keep_mode(int fd, const struct stat& made, mode_t mode, Failure& failure);

// What make_like() did.
struct MadeLike {
  std::optional<Failure> failure;  // why it failed; none once done
  bool capabilities = false;       // `from` has capabilities
};

// Gives `to`, whose status is `made`, the owner and group in `wanted`,
// the extended attributes of `from`, and the mode in `wanted`, in that
// order: a new owner clears the set-id bits and the capabilities, and an
// ACL sets the group bits. What `to` already has is not set again.
MadeLike make_like(int from, int to, const Wanted& wanted,
                   const struct stat& made);

// The group keep_group() leaves the new file in.
struct KeptGroup {
  std::optional<Failure> failure;  // why it failed; none once done
  gid_t gid = 0;  // the group the new file has now, and is to keep
};

// Gives the new file `fd`, whose status is `made`, the group of `original`
// where the user may. Where the user may not, and the file system keeps
// groups, the new file stays in the user's group, or the set-group-ID
// directory's, unless that would let in others than the original does:
// its group bits differ from its bits for others (a group may be shut out
// of what others may do), or it is set-group-ID.
KeptGroup keep_group(int fd, const struct stat& made,
                     const struct stat& original);

}  // namespace veko

#endif  // VEKO_PLATFORM_ATTRIBUTES_POSIX_H_
