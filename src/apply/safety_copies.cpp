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
#include "platform/labels.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/write_pipeline.h"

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

// What a copy's source turned out to be. A missing source or a directory holds nothing a
// rewrite could lose (file apply replaces only an empty directory, and stops at a full one).
enum class Source {
    File,       // anything else: a failed copy of it ends the run
    Missing,    // open said "no such file or directory"
    Directory,  // read said "is a directory"
};

// A copy written owner-only and unnamed, with its final bits, not yet flushed or named.
struct PreparedCopy {
    FileWriter file;
    std::vector<std::string> madeDirs;  // directories made for it, outermost first
    size_t bytes = 0;
    Source source = Source::File;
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
        if (n < 0) {
            if (errno == EISDIR) c.source = Source::Directory;
            return sysError("read", source, errno);
        }
        if (n == 0) break;
        if (Status s = writeData(c.file, {buf.data(), static_cast<size_t>(n)}); !s.ok()) return s;
        c.bytes += static_cast<size_t>(n);
    }
    startWritebackIfLarge(c.file, c.bytes);
    // The copy keeps the file's SELinux label and access list, so moved back into place it
    // restores the file whole; the mode comes after, as the list's mask follows it.
    FileLabels labels;
    if (Status s = readLabels(src, source, labels); !s.ok()) return s;
    if (Status s = setLabels(c.file.fd(), target, labels); !s.ok()) return s;
    struct stat st {};
    if (sys::fstat(src, &st) != 0) return sysError("fstat", source, errno);
    // After the last write, which would clear set-user-ID for an unprivileged writer.
    return setFileMode(c.file, st.st_mode & 07777);
}

// Opens source, makes target's missing parent directory and writes the copy. On failure
// nothing of it is left.
Status prepareCopy(const std::string& source, const std::string& target, PreparedCopy& c) {
    int src = sys::open(source, O_RDONLY);
    if (src < 0) {
        if (errno == ENOENT) c.source = Source::Missing;
        return sysError("open", source, errno);
    }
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

int safetyCopiesOf(const FileEntry& entry) {
    return (entry.Overwrite ? 1 : 0) + (entry.Path == kCredentialsPath ? 1 : 0);
}

std::string safetyCopyName(const std::string& path, time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%y%m%d%H%M", &tm);
    return path + "-" + stamp + ".bak";
}

void MakeSafetyCopies(const ButaneYamlConfig& doc) {
    const std::vector<FileEntry>& files = doc.Storage.Files;
    // One copy to make, in list order: its entry, its name and the directories made for it.
    struct Pending {
        const std::string* path;
        std::string name;
        std::vector<std::string> madeDirs;
        Source source = Source::File;
    };
    std::vector<Pending> pending;
    std::string firstFailure;  // a file that exists but could not be copied
    WritePipeline p([&](size_t i, FileWriter& file, const Status& outcome) {
        Pending& c = pending[i];
        PreparedCopy copy{std::move(file), std::move(c.madeDirs)};
        std::string written;
        Status err = outcome.ok() ? nameAtFreeName(copy, c.name, written) : outcome;
        if (err.ok()) {
            logOperands({"File backed up:", written});
            return Named{written, false};
        }
        discardCopy(copy);
        if (c.source == Source::Missing) {
            logOperands({"Source file does not exist:", *c.path});
        } else {
            logMessage(err.text());
            if (firstFailure.empty() && c.source != Source::Directory) firstFailure = err.text();
        }
        return Named{};
    });
    for (const FileEntry& entry : files) {
        // One stamp per entry: both copies of the credentials file share a name.
        std::string name = safetyCopyName(entry.Path, time(nullptr));
        int copies = safetyCopiesOf(entry);
        for (int k = 0; k < copies; ++k) {
            pending.push_back({&entry.Path, name, {}});
            PreparedCopy c;
            Status err = prepareCopy(entry.Path, name, c);
            pending.back().madeDirs = std::move(c.madeDirs);
            pending.back().source = c.source;
            if (err.ok()) addFile(p, std::move(c.file), c.bytes, pending.size() - 1);
            else addFailure(p, std::move(err), pending.size() - 1);
        }
    }
    finishPipeline(p);
    // A file whose old contents could not be kept must not be replaced: the run ends
    // here, before file apply writes anything.
    if (!firstFailure.empty()) logFatal("Safety copy failed, no listed file was written: " + firstFailure);
}

}  // namespace brindle
