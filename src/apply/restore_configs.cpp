#include "apply/restore_configs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "apply/mode.h"
#include "platform/fs.h"
#include "platform/fs_tree.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/unicode.h"

namespace brindle {

namespace {

const char kProxyPath[] = "/etc/sysconfig/proxy";

// Each file is written to a temporary file beside its path and only renamed over the path
// once flushed, so a failure at any step leaves the old file as it was. Files are put in
// place in batches with one flush per file system per batch: a flush per file costs a disk
// cache flush each, which dominates applying many files. Batches are bounded so open
// descriptors and the room taken by files not yet in place stay small.
constexpr size_t kBatchFiles = 256;
constexpr size_t kBatchBytes = 8u << 20;

struct PendingFile {
    const std::string* path;
    bool defaultMode;  // its "using default" line is logged when it is put in place
    AtomicFile file;
};

struct Batch {
    std::vector<PendingFile> files;
    size_t bytes = 0;
};

// Writes contents with exactly `mode` into a new temporary file for path. Errors name the
// path with the step: open, write, chmod.
Status writeTemporary(const std::string& path, std::string_view contents, mode_t mode,
                      AtomicFile& f) {
    // An empty directory at the path gives way to the file; a rename could not replace it.
    (void)sys::rmdir(path);
    // Created with no more than the final bits, so it is never more open than it will be.
    if (Status err = atomicOpen(f, path, mode & 0777); !err.ok()) return err;
    if (Status err = atomicWrite(f, contents); !err.ok()) {
        atomicAbort(f);
        return err;
    }
    // Set on the descriptor, as the umask took bits at creation.
    if (sys::fchmod(f.fd, mode) != 0) {
        Error e = sysError("chmod", path, errno);
        atomicAbort(f);
        return e;
    }
    return {};
}

void logDefault(const std::string& path) {
    logMessage(format("Invalid or no mode setted for %s, using default.", path));
}

void abandon(Batch& batch, size_t from) {
    for (size_t i = from; i < batch.files.size(); ++i) atomicAbort(batch.files[i].file);
}

// Flushes the batch, renames each file over its path in list order and logs it. A failure
// puts every earlier file in place and none after it, then is fatal.
void putInPlace(Batch& batch) {
    std::vector<dev_t> devices;
    std::vector<std::string> flushVia;  // a path on each device, for the flush after renames
    size_t failed = batch.files.size();
    Status failure;
    for (size_t i = 0; i < batch.files.size() && failure.ok(); ++i) {
        PendingFile& p = batch.files[i];
        struct stat st {};
        if (sys::fstat(p.file.fd, &st) != 0) {
            failed = i, failure = sysError("close", *p.path, errno);
            break;
        }
        bool seen = false;
        for (dev_t d : devices) seen = seen || d == st.st_dev;
        if (seen) continue;
        devices.push_back(st.st_dev);
        flushVia.push_back(parentDirOf(*p.path));
        // Every earlier file of this batch on this file system is flushed by the same call,
        // and none on it was reached before: this entry is the first that fails.
        if (!flushFileSystem(p.file.fd)) failed = i, failure = sysError("close", *p.path, errno);
    }

    // In list order; a failure here ends the batch like a failed flush.
    for (size_t i = 0; i < failed; ++i) {
        PendingFile& p = batch.files[i];
        int fd = p.file.fd;
        p.file.fd = -1;
        if (sys::close(fd) != 0) {
            failed = i, failure = sysError("close", *p.path, errno);
        } else if (sys::rename(p.file.temp, *p.path) != 0) {
            failed = i, failure = sysError("open", *p.path, errno);
        } else {
            p.file.temp.clear();
            if (p.defaultMode) logDefault(*p.path);
            logOperands({"File written from YAML config:", *p.path});
        }
    }

    // The renames themselves, so the new names survive a crash.
    for (const std::string& dir : flushVia) {
        int dfd = sys::open(dir, O_RDONLY | O_DIRECTORY);
        if (dfd < 0) continue;
        (void)flushFileSystem(dfd);  // the files are complete either way
        sys::close(dfd);
    }

    if (!failure.ok()) {
        if (batch.files[failed].defaultMode) logDefault(*batch.files[failed].path);
        abandon(batch, failed);
        logFatal(failure.text());
    }
    batch.files.clear();
    batch.bytes = 0;
}

}  // namespace

std::string uncommentYAMLInlineContent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        std::string_view line =
            trimSpace(text.substr(start, lf == std::string_view::npos ? lf : lf - start));
        if (!line.empty() && line[0] == '#') line.remove_prefix(1);
        out.append(line);
        if (lf == std::string_view::npos) break;
        out.push_back('\n');
        start = lf + 1;
    }
    return out;
}

void RestoreConfigs(const ButaneYamlConfig& doc) {
    Batch batch;
    for (const FileEntry& entry : doc.Storage.Files) {
        const std::string& path = entry.Path;
        // A file with no bits at all is never what was meant: a zero number falls back too.
        std::optional<uint32_t> number = parseModeNumber(entry.Mode);
        bool defaultMode = !number || *number == 0;
        if (defaultMode) number = parseModeNumber(defaultPermissions[1]);
        mode_t mode = hostModeBits(*number);

        AtomicFile f;
        Status err;
        if (path == kProxyPath) {
            err = writeTemporary(path, uncommentYAMLInlineContent(entry.Contents.Inline), mode, f);
        } else {
            err = writeTemporary(path, entry.Contents.Inline, mode, f);
        }
        if (!err.ok()) {
            putInPlace(batch);  // the entries before this one are written, as they would be
            if (defaultMode) logDefault(path);
            logFatal(err.text());
        }
        batch.files.push_back({&path, defaultMode, std::move(f)});
        batch.bytes += entry.Contents.Inline.size();
        if (batch.files.size() >= kBatchFiles || batch.bytes >= kBatchBytes) putInPlace(batch);
    }
    putInPlace(batch);
}

}  // namespace brindle
