// Writing the configuration document as YAML text.
#pragma once

#include <string>
#include <sys/types.h>

#include "document/config.h"
#include "platform/error.h"

namespace brindle {

// The YAML text of the document.
std::string encodeYAMLConfig(const ButaneYamlConfig& doc);

// Writes the document to path without ever destroying an earlier file there on failure.
// A new file gets createMode less the umask; an existing one keeps its bits less clearBits.
Status writeYAMLConfig(const std::string& path, const ButaneYamlConfig& doc,
                       mode_t createMode = 0644, mode_t clearBits = 0);

}  // namespace brindle
