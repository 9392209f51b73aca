// Mode strings as apply reads them, and the permission bits they give the host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindle {

// Reads a mode string as an unsigned 32-bit number (0b/0o/0x prefixes, a leading 0 for
// octal, decimal otherwise, underscores between digits); empty when the text is invalid.
std::optional<uint32_t> parseModeNumber(std::string_view text);

// The permission bits of a mode number that reach the host: the nine low bits, plus
// set-user-ID, set-group-ID and sticky from bits 23, 22 and 20.
mode_t hostModeBits(uint32_t number);

// parseModeNumber then hostModeBits; empty when the text is invalid.
std::optional<mode_t> parseMode(std::string_view text);

}  // namespace brindle
