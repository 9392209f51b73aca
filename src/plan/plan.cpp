#include "plan/plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "apply/apply_files.h"
#include "apply/mode.h"
#include "apply/safety_copies.h"
#include "compare/diff.h"
#include "document/contents.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "platform/unicode.h"
#include "yamltext/base64.h"

namespace brindle {

namespace {

PathNow lookAt(const std::string& path) {
    PathNow now;
    struct stat st {};
    Status err = lstatPath(path, st);
    if (!err.ok()) {
        now.kind = err.code() == ENOENT ? "absent" : "unknown";
        if (err.code() != ENOENT) now.error = err.text();
        return now;
    }
    now.kind = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "directory" : S_ISLNK(st.st_mode) ? "link" : "other";
    now.mode = st.st_mode & 07777;
    now.owner = st.st_uid;
    now.group = st.st_gid;
    return now;
}

std::string octal(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode));
    return buf;
}

// As apply's directory pass meets it: only "no such file or directory" means missing.
PlanEntry planDirectory(const DirectoryEntry& entry, mode_t umask) {
    PlanEntry p;
    p.path = entry.Path;
    p.now = lookAt(entry.Path);
    std::optional<mode_t> mode = parseMode(entry.Mode);
    p.modeDefault = !mode;
    if (!mode) mode = parseMode(defaultDirectoryMode);
    p.mode = *mode & ~umask;
    struct stat st {};
    Status there = statPath(entry.Path, st);
    if (!there.ok() && there.code() == ENOENT) {
        p.action = "create";
        p.reason = "nothing is there";
    } else if (entry.Overwrite) {
        p.action = "remake";
        p.reason = "overwrite is set: removed with everything below it, then made again";
    } else {
        p.action = "nothing";
        p.reason = there.ok() && S_ISDIR(st.st_mode) ? "the directory exists"
                                                     : "something that is not a directory is there, and overwrite is not set";
    }
    return p;
}

// The group a file apply writes in path's directory belongs to: the directory's when it is
// set-group-ID, else the process's.
gid_t newFileGroup(const std::string& path) {
    struct stat st {};
    if (statPath(parentDirOf(path), st).ok() && (st.st_mode & S_ISGID)) return st.st_gid;
    return sys::effectiveGid();
}

// The directory among those apply removes and makes again that holds path, or is it.
const PlanEntry* remadeAround(const std::string& path, const std::vector<PlanEntry>& dirs) {
    for (const PlanEntry& d : dirs) {
        if (d.action != "remake") continue;
        std::string dir = d.path;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (path == dir || path.rfind(dir + "/", 0) == 0) return &d;
    }
    return nullptr;
}

PlanEntry planFile(const FileEntry& entry, bool withDiff, SearchableDirs& searchable,
                   const std::vector<PlanEntry>& dirs) {
    PlanEntry p;
    p.path = entry.Path;
    p.now = lookAt(entry.Path);
    // What compare reads: the path followed to its end, whatever stands there.
    std::string host;
    Status hostRead = readFile(entry.Path, host);
    std::string scratch;
    std::string_view inlineText;
    if (Status err = contentsOf(entry, scratch, inlineText); !err.ok()) {
        p.action = "fail";
        p.reason = err.text();
        return p;
    }
    if (withDiff) p.diff = diffReport(entry.Path, host, inlineText);
    if (const PlanEntry* d = remadeAround(entry.Path, dirs)) {
        // The directory pass comes first: by file apply, only an empty directory is left.
        p.mode = fileApplyMode(entry, p.modeDefault);
        p.othersCanRead = othersCanRead(entry.Path, searchable);
        p.contentsDiffer = true;
        bool same = d->path == entry.Path || d->path == entry.Path + "/";
        p.action = same ? "replace" : "create";
        p.reason = same ? "the directory is made again empty first: the file takes its place"
                        : "the directory " + d->path + " is removed and made again first";
        return p;
    }
    p.mode = fileApplyMode(entry, p.modeDefault);
    p.othersCanRead = othersCanRead(entry.Path, searchable);

    bool readable = false;
    if (p.now.kind == "file" || p.now.kind == "link") {
        readable = hostRead.ok();
        if (!readable && hostRead.code() != ENOENT) p.readError = hostRead.text();
    }
    // A copy is made of whatever opens at the path, a link's target included.
    if (readable || !p.readError.empty()) p.safetyCopies = safetyCopiesOf(entry);
    const std::string written = uncommentedOnApply(entry.Path) ? uncommentYAMLInlineContent(inlineText)
                                                                : std::string(inlineText);
    p.contentsDiffer = !readable || host != written;

    if (p.now.kind == "absent") {
        p.action = "create";
        p.reason = "nothing is there";
    } else if (p.now.kind == "unknown") {
        p.action = "replace";
        p.reason = "the path cannot be looked at: " + p.now.error;
    } else if (p.now.kind == "directory") {
        bool empty = isEmptyDirectory(entry.Path);
        p.action = empty ? "replace" : "fail";
        p.reason = empty ? "an empty directory is there: the file takes its place"
                         : "a directory that holds files is there: apply stops at it";
    } else if (p.now.kind == "link") {
        p.action = "replace";
        p.reason = "a symbolic link is there: a file takes its place";
    } else if (p.now.kind == "other") {
        p.action = "replace";
        p.reason = "a special file is there: a file takes its place";
    } else if (!p.readError.empty()) {
        p.action = "replace";
        p.reason = "the file cannot be read: " + p.readError;
    } else if (p.contentsDiffer) {
        p.action = "replace";
        p.reason = "the contents differ";
    } else if (p.now.owner != sys::effectiveUid() || p.now.group != newFileGroup(entry.Path)) {
        // The file apply writes belongs to the user running it.
        p.action = "replace";
        p.reason = "the same contents, but apply's file has another owner or group";
    } else if (p.now.mode != p.mode) {
        p.action = "mode";
        p.reason = "the same contents; the mode " + octal(p.now.mode) + " becomes " + octal(p.mode);
    } else {
        p.action = "nothing";
        p.reason = "the contents and the mode are the document's";
    }
    return p;
}

// JSON text: a string with every character a JSON reader needs escaped.
void appendJSONString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// "key": text, or "key_base64": its base64 where it is not UTF-8.
void appendText(std::string& out, const char* key, std::string_view s) {
    out += '"';
    out += key;
    if (isValidUtf8(s)) {
        out += "\": ";
        appendJSONString(out, s);
    } else {
        out += "_base64\": \"";
        yaml::appendBase64(out, s);
        out += '"';
    }
}

void appendBool(std::string& out, const char* key, bool b) {
    out += '"';
    out += key;
    out += b ? "\": true" : "\": false";
}

void appendEntry(std::string& out, const PlanEntry& p, bool file) {
    out += "{";
    appendText(out, "path", p.path);
    out += ", \"now\": {\"kind\": \"" + p.now.kind + "\"";
    if (p.now.kind != "absent" && p.now.kind != "unknown") {
        out += ", \"mode\": \"" + octal(p.now.mode) + "\"";
        out += ", \"owner\": " + std::to_string(p.now.owner) + ", \"group\": " + std::to_string(p.now.group);
    }
    if (!p.now.error.empty()) {
        out += ", ";
        appendText(out, "error", p.now.error);
    }
    out += "}, \"action\": \"" + p.action + "\", ";
    appendText(out, "reason", p.reason);
    out += ", \"mode\": \"" + octal(p.mode) + "\", ";
    appendBool(out, "mode_default", p.modeDefault);
    if (file) {
        out += ", \"safety_copies\": " + std::to_string(p.safetyCopies) + ", ";
        appendBool(out, "contents_differ", p.contentsDiffer);
        out += ", ";
        appendBool(out, "others_can_read", p.othersCanRead);
        if (!p.readError.empty()) {
            out += ", ";
            appendText(out, "read_error", p.readError);
        }
        if (!p.diff.empty()) {
            out += ", ";
            appendText(out, "diff", p.diff);
        }
    }
    out += "}";
}

size_t changing(const std::vector<PlanEntry>& list) {
    size_t n = 0;
    for (const PlanEntry& p : list) n += p.action != "nothing";
    return n;
}

}  // namespace

Plan makePlan(const ButaneYamlConfig& doc, bool withDiff) {
    Plan plan;
    const mode_t umask = sys::currentUmask();
    for (const DirectoryEntry& d : doc.Storage.Directories) plan.directories.push_back(planDirectory(d, umask));
    SearchableDirs searchable;
    for (const FileEntry& f : doc.Storage.Files)
        plan.files.push_back(planFile(f, withDiff, searchable, plan.directories));
    plan.changes = changing(plan.directories) + changing(plan.files) > 0;
    return plan;
}

std::string planText(const Plan& plan, const std::string& document) {
    std::string out = "Plan of " + document + "\n";
    for (const PlanEntry& p : plan.directories) {
        out += "directory " + p.path + ": " + p.action + " (" + p.reason + ")";
        if (p.action != "nothing") out += ", mode " + octal(p.mode) + (p.modeDefault ? " (default)" : "");
        out += "\n";
    }
    for (const PlanEntry& p : plan.files) {
        out += "file " + p.path + ": " + p.action + " (" + p.reason + ")";
        if (p.action != "nothing" && p.action != "fail") out += ", mode " + octal(p.mode) + (p.modeDefault ? " (default)" : "");
        if (p.safetyCopies > 0) out += ", safety copy first";
        if (!p.othersCanRead && p.now.kind != "absent") out += ", private";
        out += "\n";
        out += p.diff;
    }
    size_t n = changing(plan.directories) + changing(plan.files);
    size_t total = plan.directories.size() + plan.files.size();
    out += n == 0 ? "In line: apply would change nothing.\n"
                  : std::to_string(n) + " of " + std::to_string(total) + " listed paths would change.\n";
    return out;
}

std::string planJSON(const Plan& plan, const std::string& document) {
    std::string out = "{\"version\": 1, ";
    appendText(out, "document", document);
    out += ", \"status\": \"";
    out += plan.changes ? "would change" : "in line";
    out += "\", \"directories\": [";
    for (size_t i = 0; i < plan.directories.size(); ++i) {
        out += i ? ", " : "";
        appendEntry(out, plan.directories[i], false);
    }
    out += "], \"files\": [";
    for (size_t i = 0; i < plan.files.size(); ++i) {
        out += i ? ", " : "";
        appendEntry(out, plan.files[i], true);
    }
    out += "]}\n";
    return out;
}

}  // namespace brindle
