// Reading the configuration document from a YAML file.
#pragma once

#include <string>
#include <string_view>

#include "document/config.h"
#include "platform/error.h"

namespace brindle {

// Reads and decodes the file at path. On any failure `doc` is the all-empty document and
// the error tells why ("open P: ...", "yaml: line N: ...", "yaml: unmarshal errors:...").
Status loadYAMLConfig(const std::string& path, ButaneYamlConfig& doc);

// Decodes YAML text as loadYAMLConfig does after reading the file.
Status decodeYAMLConfig(std::string_view text, ButaneYamlConfig& doc);

}  // namespace brindle
