#pragma once

#include "document/config.h"

namespace brindle {

// Writes every listed file from the document with its mode.
void RestoreConfigs(const ButaneYamlConfig& doc);

}  // namespace brindle
