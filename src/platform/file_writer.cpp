#include "platform/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/sys.h"

namespace brindle {

const char* stepWord(WriteKind kind, WriteStep step) {
    switch (step) {
        case WriteStep::Create: return "open";
        case WriteStep::Write: return "write";
        // The dated document's bits are part of creating it, as an open with create would
        // give them; a listed file's bits are set by a chmod of its own.
        case WriteStep::Mode: return kind == WriteKind::Document ? "open" : "chmod";
        // A plain write reports late write-back errors at close; a copy names its fsync.
        case WriteStep::Flush: return kind == WriteKind::Copy ? "fsync" : "close";
        case WriteStep::Close: return "close";
        // A rewritten file appears at its path as an open with create would make it; a
        // copy names the call that failed.
        case WriteStep::Link: return kind == WriteKind::Copy ? "link" : "open";
        case WriteStep::Rename: return kind == WriteKind::Copy ? "rename" : "open";
    }
    return "write";
}

namespace {

// A name beside `name` no one can predict: ".tmp-" and eight random characters. A last
// element near the longest a name may be is cut short to leave room for the suffix.
bool tempNameFor(const std::string& name, std::string& out) {
    unsigned char random[8];
    if (!sys::randomBytes(random, sizeof random)) return false;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kSuffix = 13;
    size_t slash = name.find_last_of('/');
    size_t baseLen = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    out = name;
    if (baseLen + kSuffix > NAME_MAX) out.resize(name.size() - (baseLen + kSuffix - NAME_MAX));
    out += ".tmp-";
    for (unsigned char r : random) out.push_back(alphabet[r % 36]);
    return true;
}

// Calls make(temp) with fresh temporary names until one is free; false with errno.
template <typename Make>
bool atFreeTempName(const std::string& beside, std::string& temp, Make make) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!tempNameFor(beside, temp)) return false;
        if (make(temp)) return true;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// Closes the descriptor; false with errno when the close reports a failure.
bool closeFd(int& fd) {
    int open = fd;
    fd = -1;
    return sys::close(open) == 0;
}

// An unnamed file is named through its descriptor: directly with the capability to read
// any file, else through /proc. Without either, files start with a temporary name.
bool unnamedFilesCanBeNamed() {
    static const bool can = [] {
        struct stat st {};
        return ::geteuid() == 0 || sys::stat("/proc/self/fd", &st) == 0;
    }();
    return can;
}

// The temporary names that replace taken names, at most one per directory: every
// replacement in a directory goes through the same name (linked, then renamed over the
// path). However many of those renames a power cut loses, the one name holds one file at
// most. A temporary is never renamed into another directory: whoever may write in its own
// directory could put a file of their choosing under its name just before the rename.
struct SharedTemps {
    std::mutex mutex;
    std::vector<std::string> names;
};
SharedTemps g_temps;

// The stem of a directory's shared temporary name: named after no file, since it holds
// whichever file of the directory was being replaced.
std::string sharedTempStem(const std::string& name) {
    size_t slash = name.find_last_of('/');
    return (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + "brindle";
}

// Links the open file at its directory's shared temporary name, making one beside `name`
// when the directory has none yet, and sets `tempPath` to it; false with errno.
bool linkAtSharedTemp(int fd, const std::string& name, std::string& tempPath) {
    std::lock_guard<std::mutex> lock(g_temps.mutex);
    std::string dir = parentDirOf(name);
    for (size_t i = 0; i < g_temps.names.size(); ++i) {
        if (parentDirOf(g_temps.names[i]) != dir) continue;
        if (sys::linkFd(fd, g_temps.names[i]) == 0) {
            tempPath = g_temps.names[i];
            return true;
        }
        // Gone with its directory, or taken by someone else: never touched again.
        g_temps.names.erase(g_temps.names.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    std::string temp;
    bool made = atFreeTempName(sharedTempStem(name), temp, [&](const std::string& candidate) {
        return sys::linkFd(fd, candidate) == 0;
    });
    if (!made) return false;
    g_temps.names.push_back(temp);
    tempPath = std::move(temp);
    return true;
}

void fsyncDir(const std::string& dir) {
    int dfd = sys::open(dir, O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return;
    (void)sys::fsync(dfd);
    sys::close(dfd);
}

Status fail(FileWriter& w, WriteStep step, int errnum) {
    Error e = w.stepError(step, errnum);
    discardFile(w);
    return e;
}

}  // namespace

FileWriter::FileWriter(FileWriter&& other) noexcept
    : target_(std::move(other.target_)),
      kind_(other.kind_),
      fd_(other.fd_),
      tempPath_(std::move(other.tempPath_)),
      named_(other.named_) {
    other.fd_ = -1;
    other.tempPath_.clear();
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        discardFile(*this);
        target_ = std::move(other.target_);
        kind_ = other.kind_;
        fd_ = other.fd_;
        tempPath_ = std::move(other.tempPath_);
        named_ = other.named_;
        other.fd_ = -1;
        other.tempPath_.clear();
    }
    return *this;
}

FileWriter::~FileWriter() { discardFile(*this); }

Error FileWriter::stepError(WriteStep step, int errnum) const {
    return sysError(stepWord(kind_, step), target_, errnum);
}

// If the close fails, the name is freed again: the file may be incomplete and nothing
// stood there before.
Status FileWriter::closeLinked(const std::string& name) {
    if (!closeFd(fd_)) {
        int e = errno;
        (void)sys::unlink(name);
        return fail(*this, WriteStep::Close, e);
    }
    if (!tempPath_.empty()) (void)sys::unlink(tempPath_);
    tempPath_.clear();
    named_ = true;
    return {};
}

Status createFile(FileWriter& w, const std::string& target, mode_t mode, WriteKind kind) {
    discardFile(w);
    w.target_ = target;
    w.kind_ = kind;
    w.named_ = false;
    if (unnamedFilesCanBeNamed()) {
        w.fd_ = sys::openUnnamed(parentDirOf(target), mode, target);
        if (w.fd_ >= 0) return {};
        // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel that predates them.
        if (errno != EOPNOTSUPP && errno != EISDIR) return w.stepError(WriteStep::Create, errno);
    }
    std::string temp;
    bool made = atFreeTempName(target, temp, [&](const std::string& name) {
        w.fd_ = sys::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        return w.fd_ >= 0;
    });
    if (!made) return w.stepError(WriteStep::Create, errno);
    w.tempPath_ = std::move(temp);
#ifdef BRINDLE_TEST_SEAMS
    sys::labelFd(w.fd_, target);
#endif
    return {};
}

Status writeData(FileWriter& w, std::string_view data) {
    if (!sys::writeAll(w.fd(), data.data(), data.size()))
        return w.stepError(WriteStep::Write, errno);
    return {};
}

void startWriteback(FileWriter& w) { (void)sys::startWriteback(w.fd()); }

void startWritebackIfLarge(FileWriter& w, size_t bytes) {
    if (bytes >= (1u << 20)) startWriteback(w);
}

Status setFileMode(FileWriter& w, mode_t mode) {
    if (sys::fchmod(w.fd(), mode) != 0) return w.stepError(WriteStep::Mode, errno);
    return {};
}

Status flushFile(FileWriter& w) {
    if (sys::fsync(w.fd()) != 0) return w.stepError(WriteStep::Flush, errno);
    return {};
}

Status nameFile(FileWriter& w, const std::string& name, Naming how) {
    if (how == Naming::Exclusive) {
        // A link never replaces anything, a link or dangling link included. When the name
        // is taken the file stays as it is, for the caller to try another name.
        int rc = w.tempPath_.empty() ? sys::linkFd(w.fd_, name)
                                     : sys::linkat(AT_FDCWD, w.tempPath_, AT_FDCWD, name, 0);
        if (rc != 0) {
            if (errno == EEXIST) return w.stepError(WriteStep::Link, errno);
            return fail(w, WriteStep::Link, errno);
        }
        return w.closeLinked(name);
    }

    // Replace. A free name takes the unnamed file directly, which needs no temporary at
    // all; a taken one is replaced by a rename from the directory's shared temporary name,
    // as only a rename replaces a name in one step. A crash from the temporary's link
    // to the rename leaves one complete temporary file at most.
    if (w.tempPath_.empty()) {
        bool linked = sys::linkFd(w.fd_, name) == 0;
        // An empty directory is looked for only once the name proves taken: no call is
        // spent on it for a free name.
        if (!linked && errno == EEXIST && how == Naming::ReplaceEmpty) {
            if (sys::rmdir(name) == 0) linked = sys::linkFd(w.fd_, name) == 0;
            else errno = EEXIST;
        }
        if (linked) return w.closeLinked(name);
        if (errno != EEXIST) return fail(w, WriteStep::Rename, errno);
        if (!linkAtSharedTemp(w.fd_, name, w.tempPath_)) return fail(w, WriteStep::Rename, errno);
        if (!closeFd(w.fd_)) return fail(w, WriteStep::Close, errno);
        if (sys::rename(w.tempPath_, name) != 0) return fail(w, WriteStep::Rename, errno);
        w.tempPath_.clear();
        w.named_ = true;
        return {};
    }
    if (how == Naming::ReplaceEmpty) (void)sys::rmdir(name);
    if (!closeFd(w.fd_)) return fail(w, WriteStep::Close, errno);
    if (sys::rename(w.tempPath_, name) != 0) return fail(w, WriteStep::Rename, errno);
    w.tempPath_.clear();
    w.named_ = true;
    return {};
}

void discardFile(FileWriter& w) {
    if (w.fd_ >= 0) {
        sys::close(w.fd_);
        w.fd_ = -1;
    }
    if (!w.tempPath_.empty()) {
        if (!w.named_) (void)sys::unlink(w.tempPath_);
        w.tempPath_.clear();
    }
}

void flushNamesIn(const std::string& path) { fsyncDir(parentDirOf(path)); }

void flushNamesIn(const std::vector<std::string>& paths, const std::vector<dev_t>& flushedAfter) {
    // A batch's names share a few directories: each is looked at once, by its status, and
    // opened only when its file system still wants a flush.
    std::unordered_set<std::string> dirs;
    std::vector<dev_t> devices = flushedAfter;
    auto seen = [&](dev_t d) { return std::find(devices.begin(), devices.end(), d) != devices.end(); };
    for (const std::string& path : paths) {
        std::string dir = parentDirOf(path);
        if (!dirs.insert(dir).second) continue;
        struct stat st {};
        if (sys::stat(dir, &st) == 0 && seen(st.st_dev)) continue;
        int dfd = sys::open(dir, O_RDONLY | O_DIRECTORY);
        if (dfd < 0) continue;
        bool flushed = false;
        if (sys::fstat(dfd, &st) == 0) {
            flushed = seen(st.st_dev);
            devices.push_back(st.st_dev);
        }
        if (!flushed) (void)sys::syncfs(dfd);
        sys::close(dfd);
    }
}

}  // namespace brindle
