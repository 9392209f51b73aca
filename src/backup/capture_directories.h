// Directory capture: keeps the listed directories that exist on the host.
#pragma once

#include "document/config.h"

namespace brindle {

// Keeps the listed directories that exist on the host.
void CaptureDirectories(ButaneYamlConfig& doc);

}  // namespace brindle
