// Reading YAML text into a node tree: the first document only, as libyaml reports it.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "yamltext/node.h"

namespace brindle::yaml {

// Parses the first document of text (UTF-8, with or without BOM, or UTF-16 with BOM); the
// text after its end is never read. No document leaves doc.root null.
// Errors read "yaml: line N: problem" (or "yaml: problem" when no line is known).
Status parseFirstDocument(std::string_view text, Document& doc);

}  // namespace brindle::yaml
