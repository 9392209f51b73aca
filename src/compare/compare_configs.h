// Compare: a unified diff report of each listed host file against the document.
#pragma once

#include "document/config.h"

namespace brindle {

// Prints a unified diff of each listed host file against the document, or logs that they match.
void CompareConfigs(const ButaneYamlConfig& doc);

}  // namespace brindle
