#include "backup/capture_files.h"

#include "backup/config_capture.h"
#include "backup/format_inline_yaml.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace brindle {

std::string captureModeString(mode_t mode) {
    return format("0%o", static_cast<unsigned>(mode & 0777));
}

bool isYAMLName(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return base.ends_with(".yaml") || base.ends_with(".yml");
}

Privacy CaptureFiles(ButaneYamlConfig& doc, const CapturedFile& emit) {
    Privacy privacy = Privacy::Shared;
    SearchableDirs searchable;  // listed files mostly share their directories
    // Captured entries replace the listed ones in place: a long list is never held twice.
    std::vector<FileEntry>& files = doc.Storage.Files;
    size_t kept = 0;
    // Handed on at once, every text is read into the one buffer, which grows to the largest
    // file and is never filled afresh.
    std::string text, encoded;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].Path;
        if (Status err = readFile(path, text); !err.ok()) {
            // Every failure is logged: a listed file left out quietly would pass for a
            // complete backup.
            logMessage(format("Failed to %s", err.text()));
            continue;
        }
        struct stat st {};
        if (Status err = statPath(path, st); !err.ok())
            logFatal(format("Failed to stat file %s: %s", path, err.text()));

        // The file's bytes as they are: the writer gives every text back whole, leading
        // line breaks included, so apply of the dated document restores the file exactly.
        bool yamlName = isYAMLName(path);
        if (yamlName) {
            if (Status err = formatInlineYAML(text, encoded); !err.ok())
                logFatal(format("Failed to format YAML: %s", err.text()));
        }

        // A world-readable file inside a directory others cannot enter is as private as
        // one without the bit. Once one file is private the rest cannot change that.
        if (privacy == Privacy::Shared && !othersCanRead(path, searchable)) privacy = Privacy::OwnerOnly;
        FileEntry& out = files[kept++];
        if (&out != &files[i]) {
            out.Path = std::move(files[i].Path);
            out.Overwrite = files[i].Overwrite;
        }
        out.Mode = captureModeString(st.st_mode);
        out.Contents = {};
        std::string& contents = yamlName ? encoded : text;
        if (emit) {
            out.Contents.Inline.swap(contents);
            emit(out);
            out.Contents.Inline.swap(contents);
        } else {
            // readFile may leave much room to spare; thousands of captured files should
            // hold little more than their contents. A near fit is not worth another copy.
            if (contents.capacity() > contents.size() + contents.size() / 8 + 64) contents.shrink_to_fit();
            out.Contents.Inline = std::move(contents);
        }
        logOperands({"Config read and written:", out.Path});
    }
    files.resize(kept);
    return privacy;
}

}  // namespace brindle
