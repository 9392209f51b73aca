// File-system operations with the tool's error texts ("open P: reason").
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brindle {

// Reads the whole file, following symbolic links. Errors: "open P: ...", "read P: ...".
// On a read error `out` holds what was read before it.
Status readFile(const std::string& path, std::string& out);
// The same from the current offset of an open file, which stays open; errors name path.
Status readOpenFile(int fd, const std::string& path, std::string& out);

// Status of a path following links ("stat P: ...") or not ("lstat P: ...").
Status statPath(const std::string& path, struct stat& st);
Status lstatPath(const std::string& path, struct stat& st);

// A file being written under a temporary name in its target's directory, put in place by
// atomicCommit (flush, rename over the target, flush the directory), so a failure never
// destroys what stood at the target before.
struct AtomicFile {
    std::string target;
    std::string temp;
    int fd = -1;
};

// Creates the temporary file exclusively with createMode (less the umask).
// Error: "open TARGET: ...".
Status atomicOpen(AtomicFile& f, const std::string& target, mode_t createMode);
// Error: "write TARGET: ...".
Status atomicWrite(AtomicFile& f, std::string_view data);
// Starts putting what was written so far on stable storage, without waiting, so the flush
// of atomicCommit has less left to do. Failures are left for that flush to report.
void atomicStartFlush(AtomicFile& f);
// fsync and close ("close TARGET: ..." for either), then rename over the target
// ("open TARGET: ..." when it cannot be put in place), then fsync the directory.
// The temporary file is gone afterwards, whatever the outcome.
Status atomicCommit(AtomicFile& f);
// Closes and removes the temporary file.
void atomicAbort(AtomicFile& f);

// The directory part of a path for opening it: "." when the path holds no slash.
std::string parentDirOf(const std::string& path);

}  // namespace brindle
