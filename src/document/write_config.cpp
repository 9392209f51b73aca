#include "document/write_config.h"

namespace brindle {

std::string encodeYAMLConfig(const ButaneYamlConfig& doc) { return {}; }

Status writeYAMLConfig(const std::string& path, const ButaneYamlConfig& doc, mode_t createMode,
                       mode_t clearBits) {
    return std::nullopt;
}

}  // namespace brindle
