#include "platform/sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace brindle::sys {

namespace {

struct Fault {
    int errnum = 0;
    int skip = 0;
    int times = 0;
};

Fault g_faults[static_cast<int>(Call::kCount)];
bool g_anyFault = false;

// True when a planned failure applies to this call; errno is then set.
bool refused(const Path& p) {
    if (p.valid) return false;
    errno = EINVAL;
    return true;
}

bool faulted(Call call) {
    if (!g_anyFault) return false;
    Fault& f = g_faults[static_cast<int>(call)];
    if (f.times <= 0) return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    --f.times;
    errno = f.errnum;
    return true;
}

}  // namespace

void injectFault(Call call, int errnum, int skip, int times) {
    g_faults[static_cast<int>(call)] = Fault{errnum, skip, times};
    g_anyFault = true;
}

void clearFaults() {
    for (Fault& f : g_faults) f = Fault{};
    g_anyFault = false;
}

int open(Path path, int flags, mode_t mode) {
    if (faulted(Call::Open) || refused(path)) return -1;
    int fd;
    do fd = ::open(path.text, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openat(int dirfd, Path path, int flags, mode_t mode) {
    if (faulted(Call::Openat) || refused(path)) return -1;
    int fd;
    do fd = ::openat(dirfd, path.text, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t read(int fd, void* buf, size_t n) {
    if (faulted(Call::Read)) return -1;
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (faulted(Call::Write)) return -1;
    return ::write(fd, buf, n);
}

bool writeAll(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int close(int fd) {
    if (faulted(Call::Close)) {
        int e = errno;
        ::close(fd);  // the descriptor is released whatever the planned outcome
        errno = e;
        return -1;
    }
    return ::close(fd);
}

int fstat(int fd, struct stat* st) { return faulted(Call::Fstat) ? -1 : ::fstat(fd, st); }
int stat(Path path, struct stat* st) {
    return faulted(Call::Stat) || refused(path) ? -1 : ::stat(path.text, st);
}
int lstat(Path path, struct stat* st) {
    return faulted(Call::Lstat) || refused(path) ? -1 : ::lstat(path.text, st);
}
int fstatat(int dirfd, Path path, struct stat* st, int flags) {
    return faulted(Call::Fstatat) || refused(path) ? -1 : ::fstatat(dirfd, path.text, st, flags);
}
int mkdir(Path path, mode_t mode) {
    return faulted(Call::Mkdir) || refused(path) ? -1 : ::mkdir(path.text, mode);
}
int mkdirat(int dirfd, Path path, mode_t mode) {
    return faulted(Call::Mkdirat) || refused(path) ? -1 : ::mkdirat(dirfd, path.text, mode);
}
int unlink(Path path) { return faulted(Call::Unlink) || refused(path) ? -1 : ::unlink(path.text); }
int unlinkat(int dirfd, Path path, int flags) {
    return faulted(Call::Unlinkat) || refused(path) ? -1 : ::unlinkat(dirfd, path.text, flags);
}
int rmdir(Path path) { return faulted(Call::Rmdir) || refused(path) ? -1 : ::rmdir(path.text); }
int rename(Path from, Path to) {
    if (faulted(Call::Rename) || refused(from) || refused(to)) return -1;
    return ::rename(from.text, to.text);
}
int renameat(int fromdir, Path from, int todir, Path to) {
    if (faulted(Call::Renameat) || refused(from) || refused(to)) return -1;
    return ::renameat(fromdir, from.text, todir, to.text);
}
int fsync(int fd) { return faulted(Call::Fsync) ? -1 : ::fsync(fd); }
int startWriteback(int fd) {
    return faulted(Call::SyncFileRange) ? -1 : ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
int syncfs(int fd) { return faulted(Call::Syncfs) ? -1 : ::syncfs(fd); }
int chmod(Path path, mode_t mode) {
    return faulted(Call::Chmod) || refused(path) ? -1 : ::chmod(path.text, mode);
}
int fchmod(int fd, mode_t mode) { return faulted(Call::Fchmod) ? -1 : ::fchmod(fd, mode); }
int fchown(int fd, uid_t owner, gid_t group) {
    return faulted(Call::Fchown) ? -1 : ::fchown(fd, owner, group);
}
int linkat(int fromdir, Path from, int todir, Path to, int flags) {
    if (faulted(Call::Linkat) || refused(from) || refused(to)) return -1;
    return ::linkat(fromdir, from.text, todir, to.text, flags);
}
DIR* fdopendir(int fd) { return faulted(Call::Fdopendir) ? nullptr : ::fdopendir(fd); }
struct dirent* readdir(DIR* dir) {
    if (faulted(Call::Readdir)) return nullptr;
    errno = 0;
    return ::readdir(dir);
}
int closedir(DIR* dir) { return ::closedir(dir); }

}  // namespace brindle::sys
