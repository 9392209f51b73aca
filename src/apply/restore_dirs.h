#pragma once

#include "document/config.h"

namespace brindle {

// Creates the listed directories, recreating those marked for overwrite.
void RestoreDirs(const ButaneYamlConfig& doc);

}  // namespace brindle
