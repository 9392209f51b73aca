#include "apply/restore_configs.h"

namespace brindle {

void RestoreConfigs(const ButaneYamlConfig& doc) {}

}  // namespace brindle
