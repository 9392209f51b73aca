#include "backup/capture_directories.h"

#include "platform/fs.h"
#include "platform/log.h"

namespace brindle {

void CaptureDirectories(ButaneYamlConfig& doc) {
    std::vector<DirectoryEntry> kept;
    for (const DirectoryEntry& entry : doc.Storage.Directories) {
        struct stat st {};
        Status err = statPath(entry.Path, st);
        // Only a path that is not there is dropped; any other failure (no permission, a
        // file on the way) says nothing about absence, so the entry stays.
        if (isNotExist(err)) {
            logOperands({"Directory does not exist:", entry.Path});
            continue;
        }
        // A fresh entry: the template's mode and overwrite flag are not the host's state.
        kept.push_back(DirectoryEntry{entry.Path, "", false});
        logOperands({"Directory exists:", entry.Path});
    }
    doc.Storage.Directories = std::move(kept);
}

}  // namespace brindle
