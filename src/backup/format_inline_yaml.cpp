#include "backup/format_inline_yaml.h"

namespace brindle {

Status formatInlineYAML(std::string_view text, std::string& out) {
    out = "null\n";
    return std::nullopt;
}

}  // namespace brindle
