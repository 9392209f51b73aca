#include "apply/safety_copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "platform/file_writer.h"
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

// A copy written owner-only and unnamed, with its final bits, not yet flushed or named.
struct PreparedCopy {
    FileWriter file;
    std::vector<std::string> madeDirs;  // directories made for it, outermost first
    size_t bytes = 0;
};

// Drops a copy that will not be named, and the directories made for it.
void discardCopy(PreparedCopy& c) {
    discardFile(c.file);
    for (auto it = c.madeDirs.rbegin(); it != c.madeDirs.rend(); ++it) sys::rmdir(*it);
    c.madeDirs.clear();
}

// Copies the open source into a fresh owner-only file beside target and gives it the
// source's bits.
Status writeCopy(int src, const std::string& source, const std::string& target, PreparedCopy& c) {
    // Owner-only while the contents go in: the source may be private.
    if (Status s = createFile(c.file, target, 0600, WriteKind::Copy); !s.ok()) return s;

    static std::vector<char> buf(128 * 1024);  // one run, one thread: reused by every copy
    for (;;) {
        ssize_t n = sys::read(src, buf.data(), buf.size());
        if (n < 0) return sysError("read", source, errno);
        if (n == 0) break;
        if (Status s = writeData(c.file, {buf.data(), static_cast<size_t>(n)}); !s.ok()) return s;
        c.bytes += static_cast<size_t>(n);
    }
    startWritebackIfLarge(c.file, c.bytes);
    struct stat st {};
    if (sys::fstat(src, &st) != 0) return sysError("fstat", source, errno);
    // After the last write, which would clear set-user-ID for an unprivileged writer.
    return setFileMode(c.file, st.st_mode & 07777);
}

// Opens source, makes target's missing parent directory and writes the copy. On failure
// nothing of it is left.
Status prepareCopy(const std::string& source, const std::string& target, PreparedCopy& c) {
    int src = sys::open(source, O_RDONLY);
    if (src < 0) return sysError("open", source, errno);
    std::string parent = cleanParent(target);
    struct stat st {};
    Status err;
    if (sys::stat(parent, &st) != 0 && errno == ENOENT)
        err = makeDirAll(parent, 0777, &c.madeDirs);
    if (err.ok()) err = writeCopy(src, source, target, c);
    sys::close(src);
    if (!err.ok()) discardCopy(c);
    return err;
}

// "<path>-YYMMDDhhmm.bak" becomes "<path>-YYMMDDhhmm-N.bak".
std::string numberedName(const std::string& name, int n) {
    return name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".bak";
}

bool exists(const std::string& path) {
    struct stat st {};
    return sys::lstat(path, &st) == 0;
}

// Names a flushed copy `name`, or the first of name-2, name-3, ... that is free or was
// written by this run. `written` gets the name used.
Status nameAtFreeName(PreparedCopy& c, const std::string& name, std::string& written) {
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = n == 1 ? name : numberedName(name, n);
        if (g_copiesThisRun.count(candidate)) {
            if (Status s = nameFile(c.file, candidate, Naming::Replace); !s.ok()) return s;
            written = candidate;
            return {};
        }
        if (exists(candidate)) continue;  // an earlier run's copy, or a planted name
        Status s = nameFile(c.file, candidate, Naming::Exclusive);
        if (s.ok()) {
            g_copiesThisRun.insert(candidate);
            written = candidate;
            return {};
        }
        if (s.code() != EEXIST) return s;  // else taken meanwhile: try the next name
    }
    return sysError("link", name, EEXIST);
}

struct PendingCopy {
    const std::string* path;
    std::string name;
    std::vector<std::string> madeDirs;
    Status err;  // set when the copy failed; it is logged in its place in the list
};

struct CopyBatch {
    WriteBatch writes;
    std::vector<PendingCopy> copies;  // one per file of `writes`, failed ones too
};

// The batch being written and the one before it, whose flush runs meanwhile.
struct CopyPipeline {
    CopyBatch filling;
    CopyBatch flushing;
    BackgroundFlush flush;
};

// Names each copy of a flushed batch in list order, logs its outcome and adds the names
// made to `named`.
void nameBatch(CopyBatch& batch, const std::vector<Status>& flushed, std::vector<std::string>& named) {
    for (size_t i = 0; i < batch.copies.size(); ++i) {
        PendingCopy& p = batch.copies[i];
        PreparedCopy c{std::move(batch.writes.files[i]), std::move(p.madeDirs), 0};
        std::string written;
        if (p.err.ok()) p.err = flushed[i];
        if (p.err.ok()) p.err = nameAtFreeName(c, p.name, written);
        if (!p.err.ok()) {
            discardCopy(c);
            // One line for every failure, whatever its cause.
            logOperands({"Source file does not exist:", *p.path});
        } else {
            named.push_back(written);
            logOperands({"File backed up:", written});
        }
    }
    batch.writes.files.clear();
    batch.writes.bytes = 0;
    batch.copies.clear();
}

// The filled batch starts its flush, once the batch before it is named, which its flush
// ended; the names made are flushed together with the new batch.
void handOver(CopyPipeline& p) {
    std::vector<std::string> named;
    if (flushStarted(p.flush)) nameBatch(p.flushing, finishFlush(p.flush), named);
    std::swap(p.flushing, p.filling);
    startFlush(p.flush, p.flushing.writes, std::move(named));
}

// Every copy written so far is named, and the names flushed.
void finish(CopyPipeline& p) {
    handOver(p);
    std::vector<std::string> named;
    nameBatch(p.flushing, finishFlush(p.flush), named);
    flushNamesIn(named);
}

void queueCopy(CopyPipeline& p, const std::string& path, const std::string& name) {
    PreparedCopy c;
    Status err = prepareCopy(path, name, c);
    CopyBatch& batch = p.filling;
    batch.writes.bytes += c.bytes;
    batch.writes.files.push_back(std::move(c.file));
    batch.copies.push_back({&path, name, std::move(c.madeDirs), err});
    if (batchFull(batch.writes)) handOver(p);
}

}  // namespace

Status CopyFile(const std::string& source, const std::string& target, CopyTarget how) {
    PreparedCopy c;
    if (Status s = prepareCopy(source, target, c); !s.ok()) return s;
    Status err = flushFile(c.file);
    if (err.ok())
        err = nameFile(c.file, target, how == CopyTarget::Replace ? Naming::Replace : Naming::Exclusive);
    if (!err.ok()) {
        discardCopy(c);
        return err;
    }
    flushNamesIn(target);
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
    CopyPipeline copies;
    for (const FileEntry& entry : doc.Storage.Files) {
        // One stamp per entry: both copies of the credentials file share a name.
        std::string name = safetyCopyName(entry.Path, time(nullptr));
        if (entry.Overwrite) queueCopy(copies, entry.Path, name);
        if (entry.Path == kCredentialsPath) queueCopy(copies, entry.Path, name);
    }
    finish(copies);
}

}  // namespace brindle
