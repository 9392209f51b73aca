#include "backup/read_directories.h"

namespace brindle {

void ReadDirectories(ButaneYamlConfig& doc) {}

}  // namespace brindle
