// Reading the configuration document from a YAML file.
#pragma once

#include <string>
#include <string_view>

#include "document/config.h"
#include "platform/error.h"

namespace brindle {

// Reads and decodes the file at path. On any failure `doc` is the all-empty document and
// the error tells why ("open P: ...", "yaml: line N: ...", "yaml: unmarshal errors:...").
// With deferContents, large file contents written as literal blocks stay in the file, which
// stays open: contentsOf (document/contents.h) reads each when it is used, so memory holds
// the document's structure, not its texts. The whole document is still read and checked.
Status loadYAMLConfig(const std::string& path, ButaneYamlConfig& doc, bool deferContents = false);

// Decodes YAML text as loadYAMLConfig does after reading the file.
Status decodeYAMLConfig(std::string_view text, ButaneYamlConfig& doc);

}  // namespace brindle
