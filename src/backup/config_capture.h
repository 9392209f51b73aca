// The pieces of configuration file capture: mode strings, blank-line rewrite, YAML names.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace brindle {

// "0" and the octal digits of the nine permission bits, unpadded: "0644", "044", "00".
std::string captureModeString(mode_t mode);

// A leading run of tab, LF, FF, CR and space that holds a line feed becomes two line feeds
// up to and including its last line feed; any other text is left as it is.
void rewriteLeadingBlankLines(std::string& text);

// True when the base name of path (after trailing slashes) ends in ".yaml" or ".yml".
bool isYAMLName(std::string_view path);

}  // namespace brindle
