#include "backup/read_configs.h"

namespace brindle {

void ReadConfigs(ButaneYamlConfig& doc) {}

bool capturedFilesArePrivate(const ButaneYamlConfig& doc) { return false; }

}  // namespace brindle
