// Who may use a file and how SELinux sees it: a file's label and access list carried over
// when it is replaced or copied, and the label the host's policy names for a new path.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brindle {

// The extended attributes that decide access beyond the mode bits; empty when absent.
struct FileLabels {
    std::string selinux;  // security.selinux
    std::string acl;      // system.posix_acl_access, as the kernel stores it
};

// The labels of what stands at path itself (a final symbolic link is not followed);
// `found` is false when nothing stands there. Error: "getxattr PATH: ...".
Status readLabels(const std::string& path, FileLabels& out, bool& found);
// The same for an open file, path naming it in errors.
Status readLabels(int fd, const std::string& path, FileLabels& out);

// Sets labels on an open file, before it has its name; an empty one is left as it is.
// Error: "setxattr PATH: ...".
Status setLabels(int fd, const std::string& path, const FileLabels& labels);

// The SELinux label the host's policy names for a new file (S_IFREG) or directory (S_IFDIR)
// at path: empty when SELinux is disabled, no policy can be read, or it names none.
std::string policyLabel(const std::string& path, mode_t type);

// Gives fd, an unnamed file that is to replace path, the labels of the regular file that
// stands there; where none stands there or it has no SELinux label, that of path in the
// policy. Set before the file's mode, so an access list's mask follows the mode's group bits.
Status carryLabels(int fd, const std::string& path);

// Gives a directory just made, still empty, the label its path has in the policy.
Status labelNewDirectory(const std::string& path);

// Whether an access list (the attribute's bytes) holds entries for named users or groups.
bool aclNamesUsersOrGroups(std::string_view acl);
// Whether the access list of path itself names users or groups; true also when it cannot
// be read, as a file whose readers are not known is kept private.
bool accessListNamesSomeone(const std::string& path);

}  // namespace brindle
