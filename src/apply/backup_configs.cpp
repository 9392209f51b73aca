#include "apply/backup_configs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_tree.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace brindle {

namespace {

const char kCredentialsPath[] = "/root/.aws/credentials";

// Copy names this process has written. A later copy under one of these names replaces
// it; any other name that exists came from before this run and is never touched.
std::set<std::string> g_copiesThisRun;

// Lexical clean form of a path: single slashes, no "." elements, ".." folded where it can be.
std::string cleanPath(const std::string& path) {
    if (path.empty()) return ".";
    bool rooted = path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string elem = path.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) continue;  // "/.." is "/"
        }
        parts.push_back(std::move(elem));
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out.push_back('/');
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

// The target's directory in clean form: "." when the target holds no slash.
std::string cleanParent(const std::string& target) {
    size_t slash = target.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return cleanPath(target.substr(0, slash + 1));
}

// A copy written owner-only under a temporary name, with its final bits, not yet flushed
// or in place.
struct PreparedCopy {
    AtomicFile file;
    std::vector<std::string> madeDirs;  // directories made for it, outermost first
    size_t bytes = 0;
};

// Drops a copy that will not be put in place, and the directories made for it.
void discardCopy(PreparedCopy& c) {
    atomicAbort(c.file);
    for (auto it = c.madeDirs.rbegin(); it != c.madeDirs.rend(); ++it) sys::rmdir(*it);
    c.madeDirs.clear();
}

// Copies the open source into a fresh owner-only temporary file beside target and gives it
// the source's bits. On failure nothing of it is left.
Status writeCopy(int src, const std::string& source, const std::string& target, PreparedCopy& c) {
    // Owner-only while the contents go in: the source may be private.
    if (Status err = atomicOpen(c.file, target, 0600); !err.ok()) return err;

    static std::vector<char> buf(128 * 1024);  // one run, one thread: reused by every copy
    for (;;) {
        ssize_t n = sys::read(src, buf.data(), buf.size());
        if (n < 0) return sysError("read", source, errno);
        if (n == 0) break;
        if (!sys::writeAll(c.file.fd, buf.data(), static_cast<size_t>(n)))
            return sysError("write", target, errno);
        c.bytes += static_cast<size_t>(n);
    }
    struct stat st {};
    if (sys::fstat(src, &st) != 0) return sysError("fstat", source, errno);
    // After the last write, which would clear set-user-ID for an unprivileged writer.
    if (sys::fchmod(c.file.fd, st.st_mode & 07777) != 0) return sysError("chmod", target, errno);
    return {};
}

// Opens source, makes target's missing parent directory and writes the copy. The source is
// closed afterwards, the copy's temporary file after the source on failure.
Status prepareCopy(const std::string& source, const std::string& target, PreparedCopy& c) {
    int src = sys::open(source, O_RDONLY);
    if (src < 0) return sysError("open", source, errno);
    std::string parent = cleanParent(target);
    struct stat st {};
    Status err;
    if (sys::stat(parent, &st) != 0 && errno == ENOENT)
        err = makeDirAll(parent, 0777, &c.madeDirs);
    if (err.ok()) err = writeCopy(src, source, target, c);
    if (!err.ok()) discardCopy(c);
    sys::close(src);
    return err;
}

// Puts a flushed copy at target. A hard link never replaces what is at target, a link or
// dangling link included; Replace renames over the name itself. Errors keep the copy.
Status placeCopy(PreparedCopy& c, const std::string& target, CopyTarget how) {
    if (c.file.fd >= 0) {
        int fd = c.file.fd;
        c.file.fd = -1;
        if (sys::close(fd) != 0) return sysError("close", target, errno);
    }
    if (how == CopyTarget::Replace) {
        if (sys::rename(c.file.temp, target) != 0)
            return sysError("rename", target, errno);
        c.file.temp.clear();
    } else {
        if (sys::linkat(AT_FDCWD, c.file.temp, AT_FDCWD, target, 0) != 0)
            return sysError("link", target, errno);
        atomicAbort(c.file);  // drops the temporary name; the copy stays at target
    }
    c.madeDirs.clear();
    return {};
}

// Flushes the file system holding the directory of path, so names just made survive a crash.
void flushNamesAt(const std::string& path) {
    int dfd = sys::open(parentDirOf(path), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return;
    (void)flushFileSystem(dfd);  // the copies are complete either way
    sys::close(dfd);
}

// "<path>-YYMMDDhhmm.bak" becomes "<path>-YYMMDDhhmm-N.bak".
std::string numberedName(const std::string& name, int n) {
    return name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".bak";
}

bool exists(const std::string& path) {
    struct stat st {};
    return sys::lstat(path, &st) == 0;
}

// Puts a flushed copy under name, or under the first of name-2, name-3, ... that is free
// or was written by this run. `written` gets the name used.
Status placeAtFreeName(PreparedCopy& c, const std::string& name, std::string& written) {
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = n == 1 ? name : numberedName(name, n);
        if (g_copiesThisRun.count(candidate)) {
            if (Status err = placeCopy(c, candidate, CopyTarget::Replace); !err.ok()) return err;
            written = candidate;
            return {};
        }
        if (exists(candidate)) continue;  // an earlier run's copy, or a planted name
        Status err = placeCopy(c, candidate, CopyTarget::MustBeNew);
        if (err.ok()) {
            g_copiesThisRun.insert(candidate);
            written = candidate;
            return {};
        }
        if (err.code() != EEXIST) return err;  // else taken meanwhile: try the next name
    }
    return sysError("link", name, EEXIST);
}

// Copies waiting for one flush. A flush per copy costs a disk cache flush each, which
// dominates when many files are marked for overwrite; bounded so open descriptors and the
// room taken stay small.
constexpr size_t kBatchCopies = 256;
constexpr size_t kBatchBytes = 8u << 20;

struct PendingCopy {
    const std::string* path;
    std::string name;
    PreparedCopy copy;
    Status err;  // set when the copy failed; it is logged in its place in the list
};

struct CopyBatch {
    std::vector<PendingCopy> copies;
    size_t bytes = 0;
};

// Flushes the batch once per file system, then puts each copy in place in list order and
// logs its outcome.
void finishBatch(CopyBatch& batch) {
    std::vector<dev_t> devices;
    std::vector<std::string> flushed;  // a copy name on each file system flushed
    for (PendingCopy& p : batch.copies) {
        if (!p.err.ok()) continue;
        struct stat st {};
        if (sys::fstat(p.copy.file.fd, &st) != 0) {
            p.err = sysError("fsync", p.name, errno);
            continue;
        }
        bool seen = false;
        for (dev_t d : devices) seen = seen || d == st.st_dev;
        if (seen) continue;
        devices.push_back(st.st_dev);
        flushed.push_back(p.name);
        if (!flushFileSystem(p.copy.file.fd)) {
            // Every copy of the batch on this file system may have been lost.
            int e = errno;
            for (PendingCopy& q : batch.copies) {
                struct stat qs {};
                if (q.err.ok() && sys::fstat(q.copy.file.fd, &qs) == 0 && qs.st_dev == st.st_dev)
                    q.err = sysError("fsync", q.name, e);
            }
        }
    }
    for (PendingCopy& p : batch.copies) {
        std::string written;
        if (p.err.ok()) p.err = placeAtFreeName(p.copy, p.name, written);
        if (!p.err.ok()) {
            discardCopy(p.copy);
            // One line for every failure, whatever its cause.
            logOperands({"Source file does not exist:", *p.path});
        } else {
            logOperands({"File backed up:", written});
        }
    }
    for (const std::string& name : flushed) flushNamesAt(name);
    batch.copies.clear();
    batch.bytes = 0;
}

void queueCopy(CopyBatch& batch, const std::string& path, const std::string& name) {
    PendingCopy p{&path, name, {}, {}};
    p.err = prepareCopy(path, name, p.copy);
    batch.bytes += p.copy.bytes;
    batch.copies.push_back(std::move(p));
    if (batch.copies.size() >= kBatchCopies || batch.bytes >= kBatchBytes) finishBatch(batch);
}

}  // namespace

Status CopyFile(const std::string& source, const std::string& target, CopyTarget how) {
    PreparedCopy c;
    if (Status err = prepareCopy(source, target, c); !err.ok()) return err;
    Status err;
    if (sys::fsync(c.file.fd) != 0) err = sysError("fsync", target, errno);
    if (err.ok()) err = placeCopy(c, target, how);
    if (!err.ok()) {
        discardCopy(c);
        return err;
    }
    flushNamesAt(target);
    return {};
}

std::string safetyCopyName(const std::string& path, time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%y%m%d%H%M", &tm);
    return path + "-" + stamp + ".bak";
}

void BackupConfigsIfOverwrite(const ButaneYamlConfig& doc) {
    CopyBatch batch;
    for (const FileEntry& entry : doc.Storage.Files) {
        // One stamp per entry: both copies of the credentials file share a name.
        std::string name = safetyCopyName(entry.Path, time(nullptr));
        if (entry.Overwrite) queueCopy(batch, entry.Path, name);
        if (entry.Path == kCredentialsPath) queueCopy(batch, entry.Path, name);
    }
    finishBatch(batch);
}

}  // namespace brindle
