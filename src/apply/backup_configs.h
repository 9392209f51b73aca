#pragma once

#include "document/config.h"

namespace brindle {

// Makes a dated safety copy of each file marked for overwrite (and of the credentials file).
void BackupConfigsIfOverwrite(const ButaneYamlConfig& doc);

}  // namespace brindle
