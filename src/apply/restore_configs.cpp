#include "apply/restore_configs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "apply/mode.h"
#include "platform/file_writer.h"
#include "platform/fs.h"
#include "platform/fs_tree.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/unicode.h"

namespace brindle {

namespace {

const char kProxyPath[] = "/etc/sysconfig/proxy";

// Files are written unnamed beside their paths and renamed over them in list order once
// their batch is flushed, so a failure at any step leaves the old file as it was.
struct PendingFile {
    const std::string* path;
    bool defaultMode;  // its "using default" line is logged when it is put in place
};

struct Batch {
    WriteBatch writes;
    std::vector<PendingFile> files;
};

// Writes contents with exactly `mode` into a new unnamed file for path.
Status writeContents(const std::string& path, std::string_view contents, mode_t mode,
                     FileWriter& w) {
    // An empty directory at the path gives way to the file; a rename could not replace it.
    (void)sys::rmdir(path);
    // Created with no more than the final bits, so it is never more open than it will be.
    if (Status s = createFile(w, path, mode & 0777, WriteKind::Rewrite); !s.ok()) return s;
    if (Status s = writeData(w, contents); !s.ok()) return s;
    startWritebackIfLarge(w, contents.size());
    // Set on the descriptor, as the umask took bits at creation.
    return setFileMode(w, mode);
}

void logDefault(const std::string& path) {
    logMessage(format("Invalid or no mode setted for %s, using default.", path));
}

// Flushes the batch, renames each file over its path in list order and logs it. A failure
// puts every earlier file in place and none after it, then is fatal.
void putInPlace(Batch& batch) {
    std::vector<Status> flushed = flushBatch(batch.writes);
    std::vector<std::string> placed;
    Status failure;
    size_t failed = batch.files.size();
    for (size_t i = 0; i < batch.files.size(); ++i) {
        const std::string& path = *batch.files[i].path;
        failure = flushed[i].ok() ? nameFile(batch.writes.files[i], path, Naming::Replace)
                                  : flushed[i];
        if (!failure.ok()) {
            failed = i;
            break;
        }
        placed.push_back(path);
        if (batch.files[i].defaultMode) logDefault(path);
        logOperands({"File written from YAML config:", path});
    }
    flushNamesIn(placed);
    if (!failure.ok()) {
        if (batch.files[failed].defaultMode) logDefault(*batch.files[failed].path);
        batch.writes.files.clear();  // the rest are discarded unnamed
        logFatal(failure.text());
    }
    batch.writes.files.clear();
    batch.writes.bytes = 0;
    batch.files.clear();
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
        // Only a mode string that cannot be read falls back: one that reads as zero gives a
        // file with no bits, as a captured /etc/shadow has.
        std::optional<uint32_t> number = parseModeNumber(entry.Mode);
        bool defaultMode = !number.has_value();
        if (defaultMode) number = parseModeNumber(defaultPermissions[1]);
        mode_t mode = hostModeBits(*number);

        FileWriter w;
        Status err = path == kProxyPath
                         ? writeContents(path, uncommentYAMLInlineContent(entry.Contents.Inline), mode, w)
                         : writeContents(path, entry.Contents.Inline, mode, w);
        if (!err.ok()) {
            w = FileWriter{};
            putInPlace(batch);  // the entries before this one are written, as they would be
            if (defaultMode) logDefault(path);
            logFatal(err.text());
        }
        batch.writes.files.push_back(std::move(w));
        batch.writes.bytes += entry.Contents.Inline.size();
        batch.files.push_back({&path, defaultMode});
        if (batchFull(batch.writes)) putInPlace(batch);
    }
    putInPlace(batch);
}

}  // namespace brindle
