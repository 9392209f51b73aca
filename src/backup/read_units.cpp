#include "backup/read_units.h"

namespace brindle {

void ReadUnits(ButaneYamlConfig& doc) {}

}  // namespace brindle
