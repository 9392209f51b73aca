// Whole-file reads and path status with the tool's error texts ("open P: reason").
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_set>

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

// Directories, free of links, already found to let others search them: kept by a caller
// that asks about many files, so each directory is looked at once.
using SearchableDirs = std::unordered_set<std::string>;

// Whether a user who is neither owner nor in the group could read the file by this path:
// every directory met on the way (from "/", through the working directory for a relative
// path, and through every symbolic link) lets others search it, and the file lets others
// read it. False when the way cannot be followed to its end.
bool othersCanRead(const std::string& path, SearchableDirs& known);
bool othersCanRead(const std::string& path);

// Whether path is a directory that holds nothing; false also when it cannot be read.
bool isEmptyDirectory(const std::string& path);

// The directory part of a path for opening it: "." when the path holds no slash.
std::string parentDirOf(const std::string& path);

}  // namespace brindle
