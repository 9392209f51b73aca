#include "apply/apply_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "apply/mode.h"
#include "document/contents.h"
#include "platform/file_writer.h"
#include "platform/fs.h"
#include "platform/fs_tree.h"
#include "platform/labels.h"
#include "platform/log.h"
#include "platform/ordered_work.h"
#include "platform/unicode.h"
#include "platform/write_pipeline.h"

namespace brindle {

namespace {

const char kProxyPath[] = "/etc/sysconfig/proxy";

// Writes contents with exactly `mode` into a new unnamed file for path.
Status writeContents(const std::string& path, std::string_view contents, mode_t mode,
                     FileWriter& w) {
    // Created with no more than the final bits, so it is never more open than it will be.
    if (Status s = createFile(w, path, mode & 0777, WriteKind::Rewrite); !s.ok()) return s;
    if (Status s = writeData(w, contents); !s.ok()) return s;
    startWritebackIfLarge(w, contents.size());
    // The file replaced keeps its SELinux label and access list (a new one gets its path's
    // label), and never shows under the wrong one: all is set before it has a name.
    if (Status s = carryLabels(w.fd(), path); !s.ok()) return s;
    // Set on the descriptor, as the umask took bits at creation; after the access list, so
    // its mask follows the mode's group bits as chmod makes it.
    return setFileMode(w, mode);
}

void logDefault(const std::string& path) {
    logMessage(format("Invalid or no mode setted for %s, using default.", path));
}

}  // namespace

mode_t fileApplyMode(const FileEntry& entry, bool& defaulted) {
    // Only a mode string that cannot be read falls back: one that reads as zero gives a
    // file with no bits, as a captured /etc/shadow has.
    std::optional<uint32_t> number = parseModeNumber(entry.Mode);
    defaulted = !number.has_value();
    if (defaulted) number = parseModeNumber(defaultFileMode);
    return hostModeBits(*number);
}

bool uncommentedOnApply(const std::string& path) { return path == kProxyPath; }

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

void ApplyFiles(const ButaneYamlConfig& doc) {
    const std::vector<FileEntry>& files = doc.Storage.Files;
    // Files are written unnamed beside their paths and put in place in list order once
    // their batch is flushed, so a failure at any step leaves the old file as it was.
    // One byte each: the two threads set different entries at once.
    std::vector<char> defaultMode(files.size());
    std::string failure;
    {
        WritePipeline p([&](size_t i, FileWriter& w, const Status& outcome) {
            const std::string& path = files[i].Path;
            // An empty directory at the path gives way to the file, only now that it is whole.
            Status s = outcome.ok() ? nameFile(w, path, Naming::ReplaceEmpty) : outcome;
            if (defaultMode[i]) logDefault(path);
            if (!s.ok()) {
                failure = s.text();
                return Named{"", true};
            }
            logOperands({"File written from YAML config:", path});
            return Named{path, false};
        });
        // One file written, not yet named: nothing of it shows on the host, so files may be
        // written in any order.
        struct Written {
            FileWriter file;
            Status err;
        };
        auto write = [&](size_t i, Written& out) {
            const FileEntry& entry = files[i];
            bool defaulted = false;
            mode_t mode = fileApplyMode(entry, defaulted);
            defaultMode[i] = defaulted;
            // Contents left in the document are read now, one file's at a time.
            std::string scratch;
            std::string_view text;
            out.err = contentsOf(entry, scratch, text);
            if (!out.err.ok()) return;
            out.err = uncommentedOnApply(entry.Path)
                          ? writeContents(entry.Path, uncommentYAMLInlineContent(text), mode, out.file)
                          : writeContents(entry.Path, text, mode, out.file);
        };
        // Takes written files in list order; false, with `failure` set, ends the run.
        auto take = [&](size_t i, Written& in) {
            if (!in.err.ok()) {
                in.file = FileWriter{};
                // The entries before this one are written, as they would be.
                if (!finishPipeline(p)) return false;
                if (defaultMode[i]) logDefault(files[i].Path);
                failure = in.err.text();
                return false;
            }
            return addFile(p, std::move(in.file), contentsSize(files[i]), i);
        };
        bool done = true;
        // Over many entries, the next files are created and written on two threads (the
        // kernel's work) while this one names them in list order.
        size_t ahead = filesAheadLimit();
        std::vector<Written> written(ahead ? files.size() : 0);
        bool two = ahead && workOnTwoThreads(
                                files.size(), Ahead{ahead},
                                [](size_t) { return uint64_t{0}; },
                                [&](size_t i) { write(i, written[i]); },
                                [&](size_t i) { return done = take(i, written[i]); });
        for (size_t i = 0; !two && done && i < files.size(); ++i) {
            Written w;
            write(i, w);
            done = take(i, w);
        }
        if (done && !finishPipeline(p)) done = false;
        if (done) return;
        // Every file not named is discarded here, before the run ends.
    }
    logFatal(failure);
}

}  // namespace brindle
