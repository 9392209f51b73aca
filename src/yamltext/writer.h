// Writing generic trees as YAML text with the tool's one fixed layout and quoting.
#pragma once

#include <string>
#include <string_view>

#include "yamltext/value.h"

namespace brindle::yaml {

enum class TextStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Binary };

// The style a text is written in (String and Binary values alike).
TextStyle chooseTextStyle(std::string_view text);

// Appends the tree as one document: block collections, no markers, every line ended by a
// line feed. Mapping entries are written in the order they are held.
void appendYAML(std::string& out, const Value& root);

}  // namespace brindle::yaml
