// Re-encoding of YAML-named files into one canonical form.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace brindle {

// Reads text into a generic YAML tree (first document only) and writes it back in canonical
// form: no comments, keys in natural order, canonical scalars. Errors are the reader's.
Status formatInlineYAML(std::string_view text, std::string& out);

}  // namespace brindle
