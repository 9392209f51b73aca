// Unit state capture: enabled and masked state of listed units from systemctl.
#pragma once

#include "document/config.h"

namespace brindle {

// Records the load state flags of each listed unit from the unit listing.
void CaptureUnits(ButaneYamlConfig& doc);

}  // namespace brindle
