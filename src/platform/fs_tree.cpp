#include "platform/fs_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/labels.h"
#include "platform/sys.h"

namespace brindle {

Status makeDirAll(const std::string& path, mode_t mode, std::vector<std::string>* created) {
    struct stat st {};
    if (sys::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return sysError("mkdir", path, ENOTDIR);
    }

    // The parent: drop trailing slashes, the last element and the one slash before it.
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    if (start > 1) {
        if (Status err = makeDirAll(path.substr(0, start - 1), mode, created); !err.ok()) return err;
    }

    if (sys::mkdir(path, mode) != 0) {
        int e = errno;
        // Someone else may have made it meanwhile; a directory there is all we want.
        if (sys::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return sysError("mkdir", path, e);
    }
    if (created) created->push_back(path);
    // Labelled at once, while still empty: the policy's label, not the one inherited.
    return labelNewDirectory(path);
}

namespace {

bool gone(int rc) { return rc == 0 || errno == ENOENT; }

// Whether the directory `name` in dirfd has another file system or a bind mount on it: the
// kernel marks a mount's root, and its mount or device differs from its parent's. A name
// that cannot be looked at is left for the steps that follow to report.
bool isMountPoint(int dirfd, const std::string& name) {
    constexpr unsigned kMask = STATX_TYPE | STATX_MNT_ID;
    struct statx child {}, parent {};
    if (sys::statxAt(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &child) != 0)
        return false;
    if ((child.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        (child.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    if (sys::statxAt(dirfd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, kMask, &parent) != 0) return false;
    if (child.stx_dev_major != parent.stx_dev_major || child.stx_dev_minor != parent.stx_dev_minor)
        return true;
    return (child.stx_mask & parent.stx_mask & STATX_MNT_ID) && child.stx_mnt_id != parent.stx_mnt_id;
}

// Removes `name` in the open directory dirfd, with what is below it. Every step goes
// through a directory descriptor and never follows a link, so a link swapped in for a
// directory while we work cannot send the removal elsewhere. `shown` is the path for
// error texts.
Status removeAt(int dirfd, const std::string& name, const std::string& shown) {
    if (gone(sys::unlinkat(dirfd, name, 0))) return {};
    int unlinkErr = errno;
    // EISDIR: a directory. EPERM/EACCES: we may not remove it here, but it may be a
    // directory whose contents we can still remove. Anything else is final.
    if (unlinkErr != EISDIR && unlinkErr != EPERM && unlinkErr != EACCES)
        return sysError("unlinkat", shown, unlinkErr);
    if (gone(sys::unlinkat(dirfd, name, AT_REMOVEDIR))) return {};
    // Busy: a mount point (or the root of something in use). Whatever is mounted there is
    // not part of this tree: nothing inside it is touched.
    if (errno == EBUSY || isMountPoint(dirfd, name)) return sysError("unlinkat", shown, EBUSY);

    int fd = sys::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        // Not a directory after all: the unlink's reason is the one that matters.
        int e = (errno == ENOTDIR || errno == ELOOP) ? unlinkErr : errno;
        return sysError("unlinkat", shown, e);
    }
    DIR* dir = sys::fdopendir(fd);
    if (!dir) {
        int e = errno;
        sys::close(fd);
        return sysError("unlinkat", shown, e);
    }

    // Read every name before removing any, so removals cannot make readdir skip entries.
    Status firstErr;
    std::vector<std::string> names;
    for (;;) {
        struct dirent* ent = sys::readdir(dir);
        if (!ent) {
            if (errno != 0) firstErr = sysError("unlinkat", shown, errno);
            break;
        }
        if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
        names.emplace_back(ent->d_name);
    }
    std::string prefix = shown.empty() || shown.back() == '/' ? shown : shown + "/";
    for (const std::string& child : names) {
        Status err = removeAt(fd, child, prefix + child);
        if (!err.ok() && firstErr.ok()) firstErr = err;
    }
    sys::closedir(dir);

    if (gone(sys::unlinkat(dirfd, name, AT_REMOVEDIR))) return {};
    int e = errno;
    if (!firstErr.ok()) return firstErr;
    return sysError("unlinkat", shown, e);
}

bool endsWithDot(const std::string& path) {
    return path == "." || (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0);
}

}  // namespace

Status removeAll(const std::string& path) {
    if (endsWithDot(path)) return sysError("RemoveAll", path, EINVAL);
    // The common cases: a file, a link (removed itself), an empty directory, nothing.
    if (gone(sys::unlink(path))) return {};
    if (gone(sys::rmdir(path))) return {};
    int rmdirErr = errno;

    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    // Only slashes: the root itself, which rmdir has just refused.
    if (end == 0) return sysError("unlinkat", path, rmdirErr);
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    std::string base = path.substr(start, end - start);
    std::string parent = start == 0 ? "." : path.substr(0, start);

    int dirfd = sys::open(parent, O_RDONLY | O_DIRECTORY);
    if (dirfd < 0) {
        if (errno == ENOENT) return {};
        return sysError("unlinkat", path, errno);
    }
    Status err = removeAt(dirfd, base, path);
    sys::close(dirfd);
    return err;
}

bool flushFileSystem(int fd) { return sys::syncfs(fd) == 0; }

}  // namespace brindle
