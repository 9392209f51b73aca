#include "compare/compare_configs.h"

namespace brindle {

void CompareConfigs(const ButaneYamlConfig& doc) {}

}  // namespace brindle
