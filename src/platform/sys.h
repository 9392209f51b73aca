// Thin wrappers over the system calls the tool makes, with a switch for tests to fail them.
// They return what the system call returns and leave the reason in errno.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace brindle::sys {

// A path as the calls below take it: a C string, or a string that may hold a NUL byte.
// No file name holds one, so such a path names no file and the call fails with EINVAL,
// rather than acting on the shorter path before the NUL.
struct Path {
    const char* text;
    bool valid = true;
    Path(const char* p) : text(p) {}
    Path(const std::string& p) : text(p.c_str()), valid(p.find('\0') == std::string::npos) {}
};

enum class Call {
    Open, Openat, Read, Write, Close, Fstat, Stat, Lstat, Fstatat, Mkdir, Mkdirat, Unlink,
    Unlinkat, Rmdir, Rename, Renameat, Fsync, SyncFileRange, Chmod, Fchmod, Syncfs, Linkat,
    Fdopendir, Readdir, Statx, Flock, Getxattr, Setxattr, kCount
};

int open(Path path, int flags, mode_t mode = 0);
int openat(int dirfd, Path path, int flags, mode_t mode = 0);
// An unnamed regular file in directory dir, open for writing (O_TMPFILE): it vanishes with
// its last descriptor unless linkFd gives it a name. forPath is the path it will become,
// for failures planned by path.
int openUnnamed(Path dir, mode_t mode, Path forPath);
// Gives the open file fd the new name `to`; fails with EEXIST when anything stands there.
int linkFd(int fd, Path to);
ssize_t read(int fd, void* buf, size_t n);
// Reads at offset without moving the file position, so several threads can read one file.
// Planned Read failures apply to it too.
ssize_t pread(int fd, void* buf, size_t n, off_t offset);
ssize_t write(int fd, const void* buf, size_t n);
// Writes all n bytes, going on over partial writes and EINTR; false with errno on failure.
bool writeAll(int fd, const void* buf, size_t n);
int close(int fd);
int fstat(int fd, struct stat* st);
int stat(Path path, struct stat* st);
int lstat(Path path, struct stat* st);
int fstatat(int dirfd, Path path, struct stat* st, int flags);
ssize_t readlink(Path path, char* buf, size_t n);
char* getcwd(char* buf, size_t n);
int mkdir(Path path, mode_t mode);
int mkdirat(int dirfd, Path path, mode_t mode);
int unlink(Path path);
int unlinkat(int dirfd, Path path, int flags);
int rmdir(Path path);
int rename(Path from, Path to);
int renameat(int fromdir, Path from, int todir, Path to);
int fsync(int fd);
// Starts writing the file's dirty pages to storage without waiting for them.
int startWriteback(int fd);
// Flushes the whole file system that holds fd.
int syncfs(int fd);
int chmod(Path path, mode_t mode);
int fchmod(int fd, mode_t mode);
int linkat(int fromdir, Path from, int todir, Path to, int flags);
// flock(2), going on over EINTR.
int flock(int fd, int operation);
DIR* fdopendir(int fd);
// readdir with errno cleared first, so a null result tells end (errno 0) from failure.
struct dirent* readdir(DIR* dir);
int closedir(DIR* dir);
int statxAt(int dirfd, Path path, int flags, unsigned mask, struct statx* out);
// Extended attributes: of the path itself, never of a final symbolic link's target (l*),
// or of an open file (f*).
ssize_t lgetxattr(Path path, const char* name, void* value, size_t size);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size);
int lsetxattr(Path path, const char* name, const void* value, size_t size);
int fsetxattr(int fd, const char* name, const void* value, size_t size);
// The process's file-mode creation mask, left as it was (read by setting it and back: call
// it only while no other thread creates files).
mode_t currentUmask();
// The user and group new files of this process belong to.
uid_t effectiveUid();
gid_t effectiveGid();
// How many processors this process may run on (at least 1).
unsigned usableCpus();
// Fills buf from the kernel's random source; false with errno on failure.
bool randomBytes(void* buf, size_t n);

#ifdef BRINDLE_TEST_SEAMS
// Tests: make the next calls of `call` fail with errnum, after `skip` successful ones,
// `times` times in a row. clearFaults() removes every planned failure.
void injectFault(Call call, int errnum, int skip = 0, int times = 1);
// The same for calls on one path only: path calls naming it (the new name for rename and
// link) and calls on a descriptor opened for it, so unrelated calls never move the fault.
void injectFaultAt(Call call, int errnum, const std::string& path, int skip = 0, int times = 1);
void clearFaults();
// Records the path a descriptor stands for, for failures planned by path.
void labelFd(int fd, const std::string& path);
// Tests: from now on every call through this seam is counted, of whatever kind; with
// failAt >= 0 the call of that index (0-based) fails with errnum instead of being made, or,
// with kShortTransfer, moves one byte only when it is a read or a write.
constexpr int kShortTransfer = -1;
void countCalls(long failAt = -1, int errnum = 0);
// The calls counted since countCalls, and whether the planned one came and failed.
long callsCounted();
bool countedCallFailed();
#endif

// A call that changed the file system, as the recorder keeps it. Paths are absolute, as
// the call resolved them at the time; descriptor calls name the descriptor's file by inode.
struct Recorded {
    Call call = Call::kCount;
    std::string path;   // the name made, changed or removed (the new name of a link or rename)
    std::string from;   // rename, linkat: the old name
    unsigned long ino = 0;  // the file written, flushed, linked or made
    bool dir = false;       // that file is a directory
    bool unnamed = false;   // Open: an unnamed file made in directory `path`
    bool removeDir = false; // Unlinkat with AT_REMOVEDIR
    mode_t mode = 0;        // the bits made or set
    off_t offset = 0;       // Write: where the bytes went
    std::string data;       // Write: the bytes
};

// Tests: records every successful call that changes the file system (opens that create,
// writes, mode changes, flushes, links, renames, removals, directory creation), in the
// order they took effect; a flush is placed where it began, so nothing recorded before it
// can have been missed by it. Only builds with BRINDLE_RECORDER have the recorder: there
// startRecording() returns true; elsewhere it returns false and nothing is recorded.
#ifdef BRINDLE_TEST_SEAMS
bool startRecording();
std::vector<Recorded> stopRecording();
#endif

}  // namespace brindle::sys
