// The pieces of configuration file capture: mode strings, YAML names.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace brindle {

// "0" and the octal digits of the nine permission bits, unpadded: "0644", "044", "00".
std::string captureModeString(mode_t mode);

// True when the base name of path (after trailing slashes) ends in ".yaml" or ".yml".
bool isYAMLName(std::string_view path);

}  // namespace brindle
