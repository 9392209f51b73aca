// Feeds arbitrary bytes through the configuration loader's decode and the generic decode.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "document/load_config.h"
#include "yamltext/generic.h"
#include "yamltext/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    brindle::ButaneYamlConfig doc;
    brindle::Status err = brindle::decodeYAMLConfig(text, doc);
    // A failed load must hand back the all-empty document.
    if (!err.ok() && !(doc == brindle::ButaneYamlConfig{})) __builtin_trap();

    brindle::yaml::Document tree;
    if (brindle::yaml::parseFirstDocument(text, tree).ok()) {
        brindle::yaml::Value value;
        (void)brindle::yaml::decodeGeneric(tree, value);
    }
    return 0;
}
