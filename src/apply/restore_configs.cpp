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

// The batch being written and the one before it, whose flush runs meanwhile.
struct Pipeline {
    Batch filling;
    Batch flushing;
    BackgroundFlush flush;
};

// Writes contents with exactly `mode` into a new unnamed file for path.
Status writeContents(const std::string& path, std::string_view contents, mode_t mode,
                     FileWriter& w) {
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

// Ends the run with msg; the files not yet named are discarded first.
[[noreturn]] void stop(Pipeline& p, const std::string& msg) {
    p.filling.writes.files.clear();
    p.flushing.writes.files.clear();
    logFatal(msg);
}

// Names each file of a flushed batch in list order and logs it, adding its path to
// `placed`. A failure puts every earlier file in place and none after it, then is fatal.
void nameBatch(Pipeline& p, Batch& batch, const std::vector<Status>& flushed,
               std::vector<std::string>& placed) {
    for (size_t i = 0; i < batch.files.size(); ++i) {
        const std::string& path = *batch.files[i].path;
        // An empty directory at the path gives way to the file, only now that it is whole.
        Status failure = flushed[i].ok() ? nameFile(batch.writes.files[i], path, Naming::ReplaceEmpty)
                                         : flushed[i];
        if (!failure.ok()) {
            flushNamesIn(placed);
            if (batch.files[i].defaultMode) logDefault(path);
            stop(p, failure.text());
        }
        placed.push_back(path);
        if (batch.files[i].defaultMode) logDefault(path);
        logOperands({"File written from YAML config:", path});
    }
    batch.writes.files.clear();
    batch.writes.bytes = 0;
    batch.files.clear();
}

// The filled batch starts its flush, once the batch before it is named, which its flush
// ended; the names made are flushed together with the new batch.
void handOver(Pipeline& p) {
    std::vector<std::string> placed;
    if (flushStarted(p.flush)) nameBatch(p, p.flushing, finishFlush(p.flush), placed);
    std::swap(p.flushing, p.filling);
    startFlush(p.flush, p.flushing.writes, std::move(placed));
}

// Every file written so far is named, and the names flushed.
void finish(Pipeline& p) {
    handOver(p);
    std::vector<std::string> placed;
    nameBatch(p, p.flushing, finishFlush(p.flush), placed);
    flushNamesIn(placed);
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
    Pipeline p;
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
            finish(p);  // the entries before this one are written, as they would be
            if (defaultMode) logDefault(path);
            logFatal(err.text());
        }
        p.filling.writes.files.push_back(std::move(w));
        p.filling.writes.bytes += entry.Contents.Inline.size();
        p.filling.files.push_back({&path, defaultMode});
        if (batchFull(p.filling.writes)) handOver(p);
    }
    finish(p);
}

}  // namespace brindle
