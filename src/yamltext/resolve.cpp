#include "yamltext/resolve.h"

namespace brindle::yaml {

PlainValue resolvePlain(std::string_view text) { return PlainValue{}; }

const char* shortTag(PlainKind kind) {
    switch (kind) {
        case PlainKind::Null: return "!!null";
        case PlainKind::Bool: return "!!bool";
        case PlainKind::Int:
        case PlainKind::Uint: return "!!int";
        case PlainKind::Float: return "!!float";
        case PlainKind::Timestamp: return "!!timestamp";
        case PlainKind::String: return "!!str";
    }
    return "!!str";
}

}  // namespace brindle::yaml
