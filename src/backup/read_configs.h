// File capture: each listed file's contents and mode, for the dated document.
#pragma once

#include "document/config.h"
#include "document/write_config.h"

namespace brindle {

// Captures each listed file's text and mode string. Returns who may read a document holding
// the captured contents: owner only when some captured file is not world-readable.
Privacy ReadConfigs(ButaneYamlConfig& doc);

}  // namespace brindle
