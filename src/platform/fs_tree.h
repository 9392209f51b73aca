// Directory trees: creation with missing parents, and recursive removal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/error.h"

namespace brindle {

// Creates path and its missing parents with mode (less the umask; no mode change after).
// An existing directory is success. Error: "mkdir P: ..." for the directory that failed.
// When `created` is given, the directories this call made are appended, outermost first.
Status makeDirAll(const std::string& path, mode_t mode,
                  std::vector<std::string>* created = nullptr);

// Removes path and everything below it without following symbolic links; a missing path
// is success. Errors: "RemoveAll P: invalid argument" for "." paths, else "unlinkat P: ...".
Status removeAll(const std::string& path);

// Flushes every file and directory of the file system holding fd to stable storage, with
// one disk cache flush for all of them; false with errno on failure.
bool flushFileSystem(int fd);

}  // namespace brindle
