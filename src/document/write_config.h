// Writing the configuration document as YAML text, to a string or crash-safe to a file.
#pragma once

#include <string>
#include <sys/types.h>

#include "document/config.h"
#include "platform/error.h"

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

}  // namespace brindle
