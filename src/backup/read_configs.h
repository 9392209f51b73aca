// File capture: each listed file's contents and mode, for the dated document.
#pragma once

#include "document/config.h"
#include "document/write_config.h"

namespace brindle {

// Captures each listed file's text and mode string. Returns who may read a document holding
// the captured contents: owner only when others could not read some captured file by its
// path (the file or a directory on the way shuts them out).
Privacy ReadConfigs(ButaneYamlConfig& doc);

}  // namespace brindle
