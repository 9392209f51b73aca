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

void syncDirectoryOf(const std::string& path) {
    int dfd = sys::open(parentDirOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd < 0) return;
    (void)sys::fsync(dfd);  // the copy is already complete; this only hastens durability
    sys::close(dfd);
}

// Writes the open source into a fresh owner-only temporary file beside target, gives it the
// source's bits, flushes it and puts it at target. The temporary file is gone afterwards.
Status writeCopy(int src, const std::string& source, const std::string& target, CopyTarget how) {
    AtomicFile f;
    // Owner-only while the contents go in: the source may be private.
    if (Status err = atomicOpen(f, target, 0600)) return err;

    std::vector<char> buf(128 * 1024);
    for (;;) {
        ssize_t n = sys::read(src, buf.data(), buf.size());
        if (n < 0) {
            Error e = sysError("read", source, errno);
            atomicAbort(f);
            return e;
        }
        if (n == 0) break;
        if (!sys::writeAll(f.fd, buf.data(), static_cast<size_t>(n))) {
            Error e = sysError("write", target, errno);
            atomicAbort(f);
            return e;
        }
    }

    struct stat st {};
    if (sys::fstat(src, &st) != 0) {
        Error e = sysError("fstat", source, errno);
        atomicAbort(f);
        return e;
    }
    // After the last write, which would clear set-user-ID for an unprivileged writer.
    if (sys::fchmod(f.fd, st.st_mode & 07777) != 0) {
        Error e = sysError("chmod", target, errno);
        atomicAbort(f);
        return e;
    }
    if (sys::fsync(f.fd) != 0) {
        Error e = sysError("fsync", target, errno);
        atomicAbort(f);
        return e;
    }
    int fd = f.fd;
    f.fd = -1;
    if (sys::close(fd) != 0) {
        Error e = sysError("close", target, errno);
        atomicAbort(f);
        return e;
    }

    if (how == CopyTarget::Replace) {
        if (sys::rename(f.temp.c_str(), target.c_str()) != 0) {
            Error e = sysError("rename", target, errno);
            atomicAbort(f);
            return e;
        }
        f.temp.clear();
    } else {
        // A hard link never replaces what is at target, a link or dangling link included.
        if (sys::linkat(AT_FDCWD, f.temp.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
            Error e = sysError("link", target, errno);
            atomicAbort(f);
            return e;
        }
        atomicAbort(f);  // drops the temporary name; the copy stays at target
    }
    syncDirectoryOf(target);
    return std::nullopt;
}

// "<path>-YYMMDDhhmm.bak" becomes "<path>-YYMMDDhhmm-N.bak".
std::string numberedName(const std::string& name, int n) {
    return name.substr(0, name.size() - 4) + "-" + std::to_string(n) + ".bak";
}

bool exists(const std::string& path) {
    struct stat st {};
    return sys::lstat(path.c_str(), &st) == 0;
}

// Copies path under name, or under the first of name-2, name-3, ... that is free or was
// written by this run. `written` gets the name used.
Status copyToFreeName(const std::string& path, const std::string& name, std::string& written) {
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = n == 1 ? name : numberedName(name, n);
        if (g_copiesThisRun.count(candidate)) {
            if (Status err = CopyFile(path, candidate, CopyTarget::Replace)) return err;
            written = candidate;
            return std::nullopt;
        }
        if (exists(candidate)) continue;  // an earlier run's copy, or a planted name
        Status err = CopyFile(path, candidate, CopyTarget::MustBeNew);
        if (!err) {
            g_copiesThisRun.insert(candidate);
            written = candidate;
            return std::nullopt;
        }
        if (err->code == EEXIST && exists(candidate)) continue;  // taken meanwhile
        return err;
    }
    return sysError("link", name, EEXIST);
}

void safetyCopy(const std::string& path, const std::string& name) {
    std::string written;
    if (copyToFreeName(path, name, written)) {
        // One line for every failure, whatever its cause.
        logOperands({"Source file does not exist:", path});
    } else {
        logOperands({"File backed up:", written});
    }
}

}  // namespace

Status CopyFile(const std::string& source, const std::string& target, CopyTarget how) {
    int src = sys::open(source.c_str(), O_RDONLY);
    if (src < 0) return sysError("open", source, errno);

    std::vector<std::string> madeDirs;
    std::string parent = cleanParent(target);
    struct stat st {};
    Status err;
    if (sys::stat(parent.c_str(), &st) != 0 && errno == ENOENT)
        err = makeDirAll(parent, 0777, &madeDirs);
    if (!err) err = writeCopy(src, source, target, how);
    sys::close(src);
    if (err) {
        // Leave nothing of a failed copy behind, innermost directory first.
        for (auto it = madeDirs.rbegin(); it != madeDirs.rend(); ++it) sys::rmdir(it->c_str());
    }
    return err;
}

std::string safetyCopyName(const std::string& path, time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%y%m%d%H%M", &tm);
    return path + "-" + stamp + ".bak";
}

void BackupConfigsIfOverwrite(const ButaneYamlConfig& doc) {
    for (const FileEntry& entry : doc.Storage.Files) {
        // One stamp per entry: both copies of the credentials file share a name.
        std::string name = safetyCopyName(entry.Path, time(nullptr));
        if (entry.Overwrite) safetyCopy(entry.Path, name);
        if (entry.Path == kCredentialsPath) safetyCopy(entry.Path, name);
    }
}

}  // namespace brindle
