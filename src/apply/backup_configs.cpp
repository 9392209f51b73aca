#include "apply/backup_configs.h"

namespace brindle {

void BackupConfigsIfOverwrite(const ButaneYamlConfig& doc) {}

}  // namespace brindle
