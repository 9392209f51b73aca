// Canonical written forms of the typed scalars of a generic tree.
#pragma once

#include <string>

#include "yamltext/resolve.h"

namespace brindle::yaml {

// Fewest significant digits that read back as the same double; plain notation when the
// exponent of the first digit is -4..5, otherwise d.ddde±XX. ".nan", ".inf", "-.inf".
void appendFloat(std::string& out, double v);

// RFC 3339: YYYY-MM-DDTHH:MM:SS, a fraction without trailing zeros when not zero, then "Z"
// or the signed offset.
void appendTimestamp(std::string& out, const Timestamp& t);

}  // namespace brindle::yaml
