#include "apply/apply_directories.h"

#include <sys/stat.h>

#include <cerrno>

#include "apply/mode.h"
#include "platform/file_writer.h"
#include "platform/fs_tree.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace brindle {

void ApplyDirectories(const ButaneYamlConfig& doc) {
    // Directories removed or made, flushed once all are done: a power cut after the pass
    // must not bring back a removed tree or lose a new directory.
    std::vector<std::string> changed;
    for (const DirectoryEntry& entry : doc.Storage.Directories) {
        const std::string& path = entry.Path;
        // Zero is a valid mode here: only a text that does not read falls back.
        std::optional<mode_t> mode = parseMode(entry.Mode);
        if (!mode) {
            logMessage(format("Invalid or no mode setted for %s, using default.", path));
            mode = parseMode(defaultDirectoryMode);
        }

        // Only "no such file or directory" means missing; any other answer, failures
        // included, counts as something being there.
        struct stat st {};
        bool missing = sys::stat(path, &st) != 0 && errno == ENOENT;

        if (missing) {
            logOperands({"Directory does not exist, creating:", path});
        } else if (entry.Overwrite) {
            logOperands({"Directory exists, overwriting:", path});
            if (Status err = removeAll(path); !err.ok()) logFatal(err.text());
        } else {
            logOperands({"Directory exists, skipping:", path});
            continue;
        }
        if (Status err = makeDirAll(path, *mode); !err.ok()) logFatal(err.text());
        changed.push_back(path);
    }
    if (!changed.empty()) flushNamesIn(changed);
}

}  // namespace brindle
