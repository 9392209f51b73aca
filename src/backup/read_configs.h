#pragma once

#include "document/config.h"

namespace brindle {

// Captures each listed file's text and mode string.
void ReadConfigs(ButaneYamlConfig& doc);

// True when some captured file lacks the other-read bit, so the dated document holding its
// contents must not be readable by group or others.
bool capturedFilesArePrivate(const ButaneYamlConfig& doc);

}  // namespace brindle
