// Directory apply: listed directories made, and those marked overwrite removed and made anew.
#pragma once

#include "document/config.h"

namespace brindle {

// Creates the listed directories, recreating those marked for overwrite; a failure to
// create or remove one is fatal.
void ApplyDirectories(const ButaneYamlConfig& doc);

}  // namespace brindle
