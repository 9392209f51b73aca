// Writing the configuration document as YAML text, to a string or crash-safe to a file.
#pragma once

#include <string>
#include <sys/types.h>

#include "document/config.h"
#include "platform/error.h"
#include "platform/file_writer.h"

namespace brindle {

// The YAML text of the document.
std::string encodeYAMLConfig(const ButaneYamlConfig& doc);

// Who may read a written document: it holds captured file contents.
enum class Privacy {
    Shared,     // a new file gets 0644 less the umask; an earlier file's bits are kept
    OwnerOnly,  // a new file gets 0600; an earlier file's bits are kept less group and other
};

// Writes the document to path without ever destroying an earlier file there on failure.
// The file belongs to the running user, whoever owned an earlier file at the name.
Status writeYAMLConfig(const std::string& path, const ButaneYamlConfig& doc,
                       Privacy privacy = Privacy::Shared);

// The same document written as backup captures it, so no file's contents are held beyond
// their own capture: startYAMLConfig writes every key up to the storage's directories,
// addYAMLFile each file entry, finishYAMLConfig the units, then names the file. The first
// failure is kept and returned by finishYAMLConfig; nothing is named then.
struct DocumentStream {
    FileWriter file;
    std::string path;
    std::string text;  // written, not yet handed to the file
    Status err;
    bool existing = false;  // an earlier regular file at the name, whose bits it passes on
    mode_t earlierBits = 0;
    size_t files = 0;
};
void startYAMLConfig(DocumentStream& s, const std::string& path, const ButaneYamlConfig& doc);
void addYAMLFile(DocumentStream& s, const FileEntry& file);
Status finishYAMLConfig(DocumentStream& s, const ButaneYamlConfig& doc, Privacy privacy);

}  // namespace brindle
