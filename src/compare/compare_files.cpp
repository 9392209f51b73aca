#include "compare/compare_files.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "compare/diff.h"
#include "document/contents.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/ordered_work.h"
#include "platform/sys.h"

namespace brindle {

namespace {

// Errors that say no file can be reached at the path at all: a component that is not a
// directory, a loop of links, a name too long to exist, a name no file can have (a NUL).
bool namesNoFile(int code) {
    return code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG || code == EINVAL;
}

// What comparing one entry found, kept until it is its turn to be written out.
struct Outcome {
    bool missing = false;   // no file at the path
    std::string readError;  // why an existing file could not be read
    bool noReport = false;  // a file that exists but cannot be read is not empty
    std::string documentError;  // the entry's contents could not be read from the document
    std::string report;     // empty when the texts are equal
};

// Reads the host file and diffs it; prints nothing, so entries can be compared in any order.
Outcome compareEntry(const FileEntry& file) {
    Outcome o;
    std::string host;
    if (Status err = readFile(file.Path, host); !err.ok()) {
        if (isNotExist(err)) {
            o.missing = true;
        } else {
            o.readError = err.text();
            // A report against the empty text would tell a reader of standard output that
            // the file has no lines.
            o.noReport = !namesNoFile(err.code());
            if (o.noReport) return o;
        }
        // There is no file at the path: the report shows every line as to be added.
        host.clear();
    }
    std::string scratch;
    std::string_view text;
    if (Status err = contentsOf(file, scratch, text); !err.ok()) {
        // The document's own text cannot be had: no report could be right.
        o.documentError = err.text();
        o.noReport = true;
        return o;
    }
    o.report = diffReport(file.Path, host, text);
    return o;
}

void writeOutcome(const FileEntry& file, const Outcome& o) {
    if (o.missing) logOperands({"File does not exist:", file.Path});
    if (!o.readError.empty()) logMessage(o.readError);
    if (!o.documentError.empty()) logMessage(o.documentError);
    if (o.noReport) return;
    if (o.report.empty()) {
        logMessage(format("Configs are identical: %s", file.Path));
        return;
    }
    // A closed or full standard output must not stop the other entries; there is nowhere
    // better to report it than the output that failed.
    (void)sys::writeAll(STDOUT_FILENO, o.report.data(), o.report.size());
}

// How far the entries compared run ahead of the one written out: in entries, and in bytes of
// document text (the host files and reports held are of about that size).
constexpr Ahead kAhead{64, 16u << 20};

}  // namespace

void CompareFiles(const ButaneYamlConfig& doc) {
    const std::vector<FileEntry>& files = doc.Storage.Files;
    // Over many entries they are compared on two threads and written out in list order, so
    // the output is the plain loop's byte for byte.
    std::vector<Outcome> outcomes(files.size());
    bool two = workOnTwoThreads(
        files.size(), kAhead, [&](size_t i) { return contentsSize(files[i]); },
        [&](size_t i) { outcomes[i] = compareEntry(files[i]); },
        [&](size_t i) {
            // Moved out, so the report's memory goes as soon as it is written.
            Outcome o = std::move(outcomes[i]);
            writeOutcome(files[i], o);
            return true;
        });
    if (two) return;
    for (const FileEntry& file : files) writeOutcome(file, compareEntry(file));
}

}  // namespace brindle
