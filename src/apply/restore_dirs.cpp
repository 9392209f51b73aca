#include "apply/restore_dirs.h"

namespace brindle {

void RestoreDirs(const ButaneYamlConfig& doc) {}

}  // namespace brindle
