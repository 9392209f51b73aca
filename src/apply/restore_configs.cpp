#include "apply/restore_configs.h"

#include <cerrno>

#include "apply/mode.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/unicode.h"

namespace brindle {

namespace {

const char kProxyPath[] = "/etc/sysconfig/proxy";

// Puts contents at path with exactly `mode`: a new file is written beside it, given its
// mode, flushed and renamed over path, so a failure at any step leaves the old file as it
// was. Errors name path with the step: open, write, chmod, close.
Status replaceFile(const std::string& path, std::string_view contents, mode_t mode) {
    // An empty directory at the path gives way to the file; a rename could not replace it.
    (void)sys::rmdir(path.c_str());

    AtomicFile f;
    // Created with no more than the final bits, so it is never more open than it will be.
    if (Status err = atomicOpen(f, path, mode & 0777)) return err;
    if (Status err = atomicWrite(f, contents)) {
        atomicAbort(f);
        return err;
    }
    // On the descriptor, before the rename: the umask took bits at creation.
    if (sys::fchmod(f.fd, mode) != 0) {
        Error e = sysError("chmod", path, errno);
        atomicAbort(f);
        return e;
    }
    return atomicCommit(f);
}

}  // namespace

std::string uncommentYAMLInlineContent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        std::string_view line =
            trimSpace(text.substr(start, lf == std::string_view::npos ? lf : lf - start));
        if (!line.empty() && line[0] == '#') line.remove_prefix(1);
        out.append(line);
        if (lf == std::string_view::npos) break;
        out.push_back('\n');
        start = lf + 1;
    }
    return out;
}

void RestoreConfigs(const ButaneYamlConfig& doc) {
    for (const FileEntry& entry : doc.Storage.Files) {
        const std::string& path = entry.Path;
        // A file with no bits at all is never what was meant: a zero number falls back too.
        std::optional<uint32_t> number = parseModeNumber(entry.Mode);
        if (!number || *number == 0) {
            logMessage(format("Invalid or no mode setted for %s, using default.", path));
            number = parseModeNumber(defaultPermissions[1]);
        }
        mode_t mode = hostModeBits(*number);

        Status err;
        if (path == kProxyPath) {
            err = replaceFile(path, uncommentYAMLInlineContent(entry.Contents.Inline), mode);
        } else {
            err = replaceFile(path, entry.Contents.Inline, mode);
        }
        if (err) logFatal(err->text);
        logOperands({"File written from YAML config:", path});
    }
}

}  // namespace brindle
