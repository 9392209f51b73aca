// Base64 of !!binary scalars, both directions, with the one error text every decode gives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brindle::yaml {

// Standard base64 with "=" padding; blanks and line breaks between characters are ignored.
// Error: "yaml: !!binary value contains invalid base64 data".
Status decodeBase64(std::string_view text, std::string& out);

// Appends the standard base64 of bytes, padded with "=", on one line.
void appendBase64(std::string& out, std::string_view bytes);

// Characters appendBase64 writes for that many bytes.
inline size_t base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace brindle::yaml
