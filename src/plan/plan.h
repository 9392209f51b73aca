// The plan: what apply would do to each listed directory and file, found without writing
// anything, as readable text or one JSON document.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "document/config.h"

namespace brindle {

// What stands at a path now, not following a final symbolic link.
struct PathNow {
    std::string kind;  // "absent", "file", "directory", "link", "other", or "unknown" (see error)
    mode_t mode = 0;   // the twelve permission bits
    uid_t owner = 0;
    gid_t group = 0;
    std::string error;  // why the path could not be looked at ("lstat P: ...")
};

// One listed directory or file: what is there, what apply would do and why.
struct PlanEntry {
    std::string path;
    PathNow now;
    // Directories: "create", "remake" (removed with all below it, then made again) or
    // "nothing". Files: "create", "replace", "mode" (the same contents, other bits), "nothing"
    // or "fail" (apply would stop there).
    std::string action;
    std::string reason;
    mode_t mode = 0;           // the bits apply gives it (a directory's less the umask)
    bool modeDefault = false;  // its mode string does not read: the default stands in
    // Files only.
    int safetyCopies = 0;         // copies made before it is rewritten (when it exists)
    bool contentsDiffer = false;  // the host's contents are not what apply writes
    bool othersCanRead = false;   // others could read it through its path
    std::string readError;        // the host file could not be read ("open P: ...")
    std::string diff;             // compare's report, when asked for
};

struct Plan {
    std::vector<PlanEntry> directories;
    std::vector<PlanEntry> files;
    bool changes = false;  // some action is not "nothing"
};

// Looks at every listed directory and file as apply would meet it; with `withDiff` each file
// also gets compare's exact report.
Plan makePlan(const ButaneYamlConfig& doc, bool withDiff);

// The plan as lines for a reader, ending with the count of what would change.
std::string planText(const Plan& plan, const std::string& document);

// The plan as one JSON document (format version 1); texts that are not UTF-8 are given in
// base64 under the same key with "_base64" appended.
std::string planJSON(const Plan& plan, const std::string& document);

}  // namespace brindle
