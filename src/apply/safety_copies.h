// Safety copies: CopyFile, and the dated copies made before listed files are rewritten.
#pragma once

#include <ctime>
#include <string>

#include "document/config.h"
#include "platform/error.h"

namespace brindle {

// What CopyFile does with a target that already exists.
enum class CopyTarget {
    MustBeNew,  // keep it (file, link or dangling link) and fail with "link T: file exists"
    Replace,    // replace the name itself; a link there is replaced, never written through
};

// Copies source to target with the source's twelve permission bits, creating target's
// missing parent directory (0777 less the umask). The copy is written owner-only under a
// temporary name, flushed, and appears at target whole or not at all; on failure nothing
// it created is left. Returns the error of the first step that failed.
Status CopyFile(const std::string& source, const std::string& target,
                CopyTarget how = CopyTarget::MustBeNew);

// The safety copy name of path at local time t: "<path>-YYMMDDhhmm.bak".
std::string safetyCopyName(const std::string& path, time_t t);

// How many safety copies apply makes of the entry's file before it is rewritten: one when
// it is marked overwrite, one more for the credentials file.
int safetyCopiesOf(const FileEntry& entry);

// Makes a dated safety copy of each file marked for overwrite (and of the credentials
// file), logging each outcome. A copy that fails although its file exists ends the run
// with a fatal line once every copy was tried, so no file loses its old contents.
void MakeSafetyCopies(const ButaneYamlConfig& doc);

}  // namespace brindle
