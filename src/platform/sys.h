// Thin wrappers over the system calls the tool makes, with a switch for tests to fail them.
// They return what the system call returns and leave the reason in errno.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace brindle::sys {

enum class Call {
    Open, Openat, Read, Write, Close, Fstat, Stat, Lstat, Fstatat, Mkdir, Mkdirat, Unlink,
    Unlinkat, Rmdir, Rename, Renameat, Fsync, SyncFileRange, Chmod, Fchmod, Fchown, Syncfs, Linkat, Fdopendir, Readdir,
    kCount
};

int open(const char* path, int flags, mode_t mode = 0);
int openat(int dirfd, const char* path, int flags, mode_t mode = 0);
ssize_t read(int fd, void* buf, size_t n);
ssize_t write(int fd, const void* buf, size_t n);
// Writes all n bytes, going on over partial writes and EINTR; false with errno on failure.
bool writeAll(int fd, const void* buf, size_t n);
int close(int fd);
int fstat(int fd, struct stat* st);
int stat(const char* path, struct stat* st);
int lstat(const char* path, struct stat* st);
int fstatat(int dirfd, const char* path, struct stat* st, int flags);
int mkdir(const char* path, mode_t mode);
int mkdirat(int dirfd, const char* path, mode_t mode);
int unlink(const char* path);
int unlinkat(int dirfd, const char* path, int flags);
int rmdir(const char* path);
int rename(const char* from, const char* to);
int renameat(int fromdir, const char* from, int todir, const char* to);
int fsync(int fd);
// Starts writing the file's dirty pages to storage without waiting for them.
int startWriteback(int fd);
// Flushes the whole file system that holds fd.
int syncfs(int fd);
int chmod(const char* path, mode_t mode);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t owner, gid_t group);
int linkat(int fromdir, const char* from, int todir, const char* to, int flags);
DIR* fdopendir(int fd);
// readdir with errno cleared first, so a null result tells end (errno 0) from failure.
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);

// Tests: make the next calls of `call` fail with errnum, after `skip` successful ones,
// `times` times in a row. clearFaults() removes every planned failure.
void injectFault(Call call, int errnum, int skip = 0, int times = 1);
void clearFaults();

}  // namespace brindle::sys
