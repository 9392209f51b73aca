#include "compare/compare_configs.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "compare/diff.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace brindle {

namespace {

// Errors that say no file can be reached at the path at all: a component that is not a
// directory, a loop of links, a name too long to exist, a name no file can have (a NUL).
bool namesNoFile(int code) {
    return code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG || code == EINVAL;
}

}  // namespace

void CompareConfigs(const ButaneYamlConfig& doc) {
    for (const FileEntry& file : doc.Storage.Files) {
        std::string host;
        if (Status err = readFile(file.Path, host); !err.ok()) {
            if (isNotExist(err)) {
                logOperands({"File does not exist:", file.Path});
            } else {
                logMessage(err.text());
                // A file that exists but cannot be read is not empty: a report against the
                // empty text would tell a reader of standard output that it has no lines.
                if (!namesNoFile(err.code())) continue;
            }
            // There is no file at the path: the report shows every line as to be added.
            host.clear();
        }
        std::string report = diffReport(file.Path, host, file.Contents.Inline);
        if (report.empty()) {
            logMessage(format("Configs are identical: %s", file.Path));
            continue;
        }
        // A closed or full standard output must not stop the other entries; there is nowhere
        // better to report it than the output that failed.
        (void)sys::writeAll(STDOUT_FILENO, report.data(), report.size());
    }
}

}  // namespace brindle
