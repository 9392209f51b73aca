#include "platform/sys.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace brindle::sys {

namespace {

// One lock for what both threads share in test builds: the fault plan, the descriptor
// labels and the recorder.
std::mutex g_mutex;

bool refused(const Path& p) {
    if (p.valid) return false;
    errno = EINVAL;
    return true;
}

#ifdef BRINDLE_TEST_SEAMS
struct Fault {
    int errnum = 0;
    int skip = 0;
    int times = 0;
    std::string subject;  // empty: any call of its kind; else only calls on this path
};

// The flag keeps the lock off calls when nothing is planned.
Fault g_faults[static_cast<int>(Call::kCount)];
std::atomic<bool> g_anyFault{false};
// The path each open descriptor stands for, so a failure planned for a path also hits the
// calls made on its descriptor. Kept always: failures may be planned after the open.
std::vector<std::string> g_fdSubject;

// The label of fd; the lock is held.
const char* subjectOf(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= g_fdSubject.size()) return "";
    return g_fdSubject[static_cast<size_t>(fd)].c_str();
}

// faulted() with the lock held.
bool faultedLocked(Call call, const char* subject) {
    Fault& f = g_faults[static_cast<int>(call)];
    if (f.times <= 0) return false;
    if (!f.subject.empty() && f.subject != subject) return false;
    if (f.skip > 0) {
        --f.skip;
        return false;
    }
    --f.times;
    errno = f.errnum;
    return true;
}

// Every call counted, and the one at an index failed (countCalls).
std::atomic<bool> g_counting{false};
std::atomic<long> g_calls{0};
std::atomic<bool> g_countedFailed{false};
long g_failAt = -1;
int g_failErrno = 0;

// A short read or write planned for the call just counted (kShortTransfer).
thread_local bool t_shortTransfer = false;

bool countedFault(Call call) {
    if (!g_counting.load(std::memory_order_relaxed)) return false;
    if (g_calls.fetch_add(1) != g_failAt) return false;
    if (g_failErrno == kShortTransfer) {
        // Only reads and writes can come up short; any other call is made as asked.
        if (call != Call::Read && call != Call::Write) return false;
        g_countedFailed = true;
        t_shortTransfer = true;
        return false;
    }
    g_countedFailed = true;
    errno = g_failErrno;
    return true;
}

// The byte count a read or write moves: one byte when a short transfer is planned for it.
size_t transferSize(size_t n) {
    if (!t_shortTransfer) return n;
    t_shortTransfer = false;
    return n > 1 ? 1 : n;
}

// True when a planned failure applies to this call on `subject`; errno is then set.
bool faulted(Call call, const char* subject = "") {
    if (countedFault(call)) return true;
    if (!g_anyFault.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return faultedLocked(call, subject);
}
bool faultedFd(Call call, int fd) {
    if (countedFault(call)) return true;
    if (!g_anyFault.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    return faultedLocked(call, subjectOf(fd));
}

int opened(int fd, const char* subject) {
    if (fd >= 0) labelFd(fd, subject);
    return fd;
}
#else
// The product plans no failures: every call goes straight to the system.
constexpr size_t transferSize(size_t n) { return n; }
constexpr bool faulted(Call, const char* = "") { return false; }
constexpr bool faultedFd(Call, int) { return false; }
constexpr int opened(int fd, const char*) { return fd; }
#endif

// The recorder. Without BRINDLE_RECORDER every use below is discarded at compile time, so a
// production build makes exactly the calls it would make without it.
#ifdef BRINDLE_RECORDER
constexpr bool kRecorder = true;
#else
constexpr bool kRecorder = false;
#endif
std::atomic<bool> g_recording{false};
std::vector<Recorded> g_records;  // guarded by g_mutex

bool recording() { return kRecorder && g_recording.load(std::memory_order_relaxed); }

// The path a descriptor stands for now, as the kernel names it.
std::string fdPath(int fd) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(proc, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string absoluteAt(int dirfd, const char* path) {
    if (path[0] == '/') return path;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf)) base = buf;
    } else {
        base = fdPath(dirfd);
    }
    return *path ? base + "/" + path : base;
}

Recorded aboutFd(Call call, int fd) {
    Recorded r;
    r.call = call;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        r.ino = st.st_ino;
        r.dir = S_ISDIR(st.st_mode);
        r.mode = st.st_mode & 07777;
    }
    if (r.dir) r.path = fdPath(fd);
    return r;
}

Recorded aboutPath(Call call, std::string path) {
    Recorded r;
    r.call = call;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        r.ino = st.st_ino;
        r.dir = S_ISDIR(st.st_mode);
        r.mode = st.st_mode & 07777;
    }
    r.path = std::move(path);
    return r;
}

size_t keep(Recorded r) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back(std::move(r));
    return g_records.size() - 1;
}

constexpr size_t kNoRecord = static_cast<size_t>(-1);

// A flush is recorded as it begins; one that fails is dropped when it ends.
size_t flushBegins(Call call, int fd) {
    if (!recording()) return kNoRecord;
    return keep(aboutFd(call, fd));
}
int flushEnds(size_t index, int rc) {
    if (index != kNoRecord && rc != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (index < g_records.size()) g_records[index].call = Call::kCount;
    }
    return rc;
}

void recordCreated(int fd, int dirfd, const char* path, int flags) {
    if (fd < 0 || !(flags & O_CREAT) || !recording()) return;
    Recorded r = aboutFd(Call::Open, fd);
    r.path = absoluteAt(dirfd, path);
    keep(std::move(r));
}

// rc: the call's result; records the named change only when it succeeded.
int recordNamed(int rc, Call call, int dirfd, const char* path, int fromdir = AT_FDCWD,
                const char* from = nullptr, bool removeDir = false) {
    if (rc != 0 || !recording()) return rc;
    Recorded r = aboutPath(call, absoluteAt(dirfd, path));
    if (from) r.from = absoluteAt(fromdir, from);
    r.removeDir = removeDir;
    keep(std::move(r));
    return rc;
}

}  // namespace

#ifdef BRINDLE_TEST_SEAMS
bool startRecording() {
    if (!kRecorder) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.clear();
    g_recording = true;
    return true;
}

std::vector<Recorded> stopRecording() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recording = false;
    std::vector<Recorded> out;
    for (Recorded& r : g_records)
        if (r.call != Call::kCount) out.push_back(std::move(r));
    g_records.clear();
    return out;
}

void injectFault(Call call, int errnum, int skip, int times) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults[static_cast<int>(call)] = Fault{errnum, skip, times, {}};
    g_anyFault = true;
}

void injectFaultAt(Call call, int errnum, const std::string& path, int skip, int times) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_faults[static_cast<int>(call)] = Fault{errnum, skip, times, path};
    g_anyFault = true;
}

void clearFaults() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Fault& f : g_faults) f = Fault{};
    g_anyFault = false;
}

void countCalls(long failAt, int errnum) {
    g_failAt = failAt;
    g_failErrno = errnum;
    g_calls = 0;
    g_countedFailed = false;
    g_counting = true;
}

long callsCounted() { return g_calls; }

bool countedCallFailed() { return g_countedFailed; }

void labelFd(int fd, const std::string& path) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fdSubject.size() <= static_cast<size_t>(fd)) g_fdSubject.resize(static_cast<size_t>(fd) + 1);
    g_fdSubject[static_cast<size_t>(fd)] = path;
}
#endif

int open(Path path, int flags, mode_t mode) {
    if (faulted(Call::Open, path.text) || refused(path)) return -1;
    int fd;
    do fd = ::open(path.text, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if constexpr (kRecorder) recordCreated(fd, AT_FDCWD, path.text, flags);
    return opened(fd, path.text);
}

int openat(int dirfd, Path path, int flags, mode_t mode) {
    if (faulted(Call::Openat, path.text) || refused(path)) return -1;
    int fd;
    do fd = ::openat(dirfd, path.text, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if constexpr (kRecorder) recordCreated(fd, dirfd, path.text, flags);
    return opened(fd, path.text);
}

int openUnnamed(Path dir, mode_t mode, Path forPath) {
    if (faulted(Call::Open, forPath.text) || refused(dir)) return -1;
    int fd;
    do fd = ::open(dir.text, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if constexpr (kRecorder) {
        if (fd >= 0 && recording()) {
            Recorded r = aboutFd(Call::Open, fd);
            r.unnamed = true;
            r.path = absoluteAt(AT_FDCWD, dir.text);
            keep(std::move(r));
        }
    }
    return opened(fd, forPath.text);
}

namespace {
int linkFdCall(int fd, Path to) {
    // AT_EMPTY_PATH needs a capability unprivileged users lack; the descriptor's entry
    // under /proc does the same for anyone who may write the directory.
    if (::linkat(fd, "", AT_FDCWD, to.text, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, to.text, AT_SYMLINK_FOLLOW);
}
}  // namespace

int linkFd(int fd, Path to) {
    if (faultedFd(Call::Linkat, fd) || refused(to)) return -1;
    int rc = linkFdCall(fd, to);
    if constexpr (kRecorder) {
        if (rc == 0 && recording()) {
            Recorded r = aboutFd(Call::Linkat, fd);
            r.path = absoluteAt(AT_FDCWD, to.text);
            keep(std::move(r));
        }
    }
    return rc;
}

ssize_t read(int fd, void* buf, size_t n) {
    if (faultedFd(Call::Read, fd)) return -1;
    n = transferSize(n);
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    if (faultedFd(Call::Read, fd)) return -1;
    n = transferSize(n);
    ssize_t r;
    do r = ::pread(fd, buf, n, offset);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (faultedFd(Call::Write, fd)) return -1;
    n = transferSize(n);
    ssize_t w = ::write(fd, buf, n);
    if constexpr (kRecorder) {
        if (w > 0 && recording()) {
            Recorded r = aboutFd(Call::Write, fd);
            r.offset = ::lseek(fd, 0, SEEK_CUR) - w;
            r.data.assign(static_cast<const char*>(buf), static_cast<size_t>(w));
            keep(std::move(r));
        }
    }
    return w;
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
    bool fail = faultedFd(Call::Close, fd);
    int e = errno;
#ifdef BRINDLE_TEST_SEAMS
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (fd >= 0 && static_cast<size_t>(fd) < g_fdSubject.size()) g_fdSubject[static_cast<size_t>(fd)].clear();
    }
#endif
    if (fail) {
        ::close(fd);  // the descriptor is released whatever the planned outcome
        errno = e;
        return -1;
    }
    return ::close(fd);
}

int fstat(int fd, struct stat* st) { return faultedFd(Call::Fstat, fd) ? -1 : ::fstat(fd, st); }
int stat(Path path, struct stat* st) {
    return faulted(Call::Stat, path.text) || refused(path) ? -1 : ::stat(path.text, st);
}
int lstat(Path path, struct stat* st) {
    return faulted(Call::Lstat, path.text) || refused(path) ? -1 : ::lstat(path.text, st);
}
int fstatat(int dirfd, Path path, struct stat* st, int flags) {
    return faulted(Call::Fstatat, path.text) || refused(path) ? -1 : ::fstatat(dirfd, path.text, st, flags);
}
ssize_t readlink(Path path, char* buf, size_t n) {
    return refused(path) ? -1 : ::readlink(path.text, buf, n);
}
char* getcwd(char* buf, size_t n) { return ::getcwd(buf, n); }
int mkdir(Path path, mode_t mode) {
    if (faulted(Call::Mkdir, path.text) || refused(path)) return -1;
    int rc = ::mkdir(path.text, mode);
    if constexpr (kRecorder) recordNamed(rc, Call::Mkdir, AT_FDCWD, path.text);
    return rc;
}
int mkdirat(int dirfd, Path path, mode_t mode) {
    if (faulted(Call::Mkdirat, path.text) || refused(path)) return -1;
    int rc = ::mkdirat(dirfd, path.text, mode);
    if constexpr (kRecorder) recordNamed(rc, Call::Mkdir, dirfd, path.text);
    return rc;
}
int unlink(Path path) {
    if (faulted(Call::Unlink, path.text) || refused(path)) return -1;
    int rc = ::unlink(path.text);
    if constexpr (kRecorder) recordNamed(rc, Call::Unlink, AT_FDCWD, path.text);
    return rc;
}
int unlinkat(int dirfd, Path path, int flags) {
    if (faulted(Call::Unlinkat, path.text) || refused(path)) return -1;
    int rc = ::unlinkat(dirfd, path.text, flags);
    if constexpr (kRecorder)
        recordNamed(rc, Call::Unlinkat, dirfd, path.text, AT_FDCWD, nullptr, flags & AT_REMOVEDIR);
    return rc;
}
int rmdir(Path path) {
    if (faulted(Call::Rmdir, path.text) || refused(path)) return -1;
    int rc = ::rmdir(path.text);
    if constexpr (kRecorder) recordNamed(rc, Call::Rmdir, AT_FDCWD, path.text, AT_FDCWD, nullptr, true);
    return rc;
}
int rename(Path from, Path to) {
    if (faulted(Call::Rename, to.text) || refused(from) || refused(to)) return -1;
    int rc = ::rename(from.text, to.text);
    if constexpr (kRecorder) recordNamed(rc, Call::Rename, AT_FDCWD, to.text, AT_FDCWD, from.text);
    return rc;
}
int renameat(int fromdir, Path from, int todir, Path to) {
    if (faulted(Call::Renameat, to.text) || refused(from) || refused(to)) return -1;
    int rc = ::renameat(fromdir, from.text, todir, to.text);
    if constexpr (kRecorder) recordNamed(rc, Call::Rename, todir, to.text, fromdir, from.text);
    return rc;
}
int fsync(int fd) {
    if (faultedFd(Call::Fsync, fd)) return -1;
    if constexpr (kRecorder) return flushEnds(flushBegins(Call::Fsync, fd), ::fsync(fd));
    return ::fsync(fd);
}
int startWriteback(int fd) {
    return faultedFd(Call::SyncFileRange, fd) ? -1 : ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
int syncfs(int fd) {
    if (faultedFd(Call::Syncfs, fd)) return -1;
    if constexpr (kRecorder) return flushEnds(flushBegins(Call::Syncfs, fd), ::syncfs(fd));
    return ::syncfs(fd);
}
int chmod(Path path, mode_t mode) {
    if (faulted(Call::Chmod, path.text) || refused(path)) return -1;
    int rc = ::chmod(path.text, mode);
    if constexpr (kRecorder) recordNamed(rc, Call::Chmod, AT_FDCWD, path.text);
    return rc;
}
ssize_t lgetxattr(Path path, const char* name, void* value, size_t size) {
    if (faulted(Call::Getxattr, path.text) || refused(path)) return -1;
    return ::lgetxattr(path.text, name, value, size);
}
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
    if (faultedFd(Call::Getxattr, fd)) return -1;
    return ::fgetxattr(fd, name, value, size);
}
int lsetxattr(Path path, const char* name, const void* value, size_t size) {
    if (faulted(Call::Setxattr, path.text) || refused(path)) return -1;
    return ::lsetxattr(path.text, name, value, size, 0);
}
int fsetxattr(int fd, const char* name, const void* value, size_t size) {
    if (faultedFd(Call::Setxattr, fd)) return -1;
    return ::fsetxattr(fd, name, value, size, 0);
}
int fchmod(int fd, mode_t mode) {
    if (faultedFd(Call::Fchmod, fd)) return -1;
    int rc = ::fchmod(fd, mode);
    if constexpr (kRecorder) {
        if (rc == 0 && recording()) keep(aboutFd(Call::Fchmod, fd));
    }
    return rc;
}
int linkat(int fromdir, Path from, int todir, Path to, int flags) {
    if (faulted(Call::Linkat, to.text) || refused(from) || refused(to)) return -1;
    int rc = ::linkat(fromdir, from.text, todir, to.text, flags);
    if constexpr (kRecorder) recordNamed(rc, Call::Linkat, todir, to.text, fromdir, from.text);
    return rc;
}
int flock(int fd, int operation) {
    if (faultedFd(Call::Flock, fd)) return -1;
    int rc;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}
DIR* fdopendir(int fd) { return faultedFd(Call::Fdopendir, fd) ? nullptr : ::fdopendir(fd); }
struct dirent* readdir(DIR* dir) {
    if (faulted(Call::Readdir)) return nullptr;
    errno = 0;
    return ::readdir(dir);
}
int closedir(DIR* dir) { return ::closedir(dir); }

uid_t effectiveUid() { return ::geteuid(); }
gid_t effectiveGid() { return ::getegid(); }

mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

unsigned usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

int statxAt(int dirfd, Path path, int flags, unsigned mask, struct statx* out) {
    if (faulted(Call::Statx, path.text) || refused(path)) return -1;
    return ::statx(dirfd, path.text, flags, mask, out);
}

bool randomBytes(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace brindle::sys
