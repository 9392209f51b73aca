// File apply: every listed file rewritten from the document, crash-safe and in list order.
#pragma once

#include <string>
#include <string_view>

#include "document/config.h"

namespace brindle {

// Writes every listed file from the document with its mode; the old file stays whole
// until the new one is in place. A failure is fatal.
void RestoreConfigs(const ButaneYamlConfig& doc);

// Trims each line of Unicode white space and removes one leading "#" from it.
std::string uncommentYAMLInlineContent(std::string_view text);

}  // namespace brindle
