#include "document/load_config.h"

#include "platform/fs.h"

namespace brindle {

Status loadYAMLConfig(const std::string& path, ButaneYamlConfig& doc) {
    doc = ButaneYamlConfig{};
    std::string text;
    if (Status err = readFile(path, text)) return err;
    return std::nullopt;
}

}  // namespace brindle
