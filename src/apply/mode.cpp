#include "apply/mode.h"

#include <sys/stat.h>

namespace brindle {

namespace {

// Value of one digit character, or 99 when it is none (so it is never below a base).
unsigned digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    return 99;
}

}  // namespace

std::optional<uint32_t> parseModeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned base = 10;
    std::string_view digits = text;
    // A prefix (or the leading 0 of an octal text) counts as a digit for underscores.
    bool afterPrefix = false;
    if (text[0] == '0') {
        afterPrefix = true;
        base = 8;
        digits = text.substr(1);
        if (text.size() >= 3) {
            switch (text[1]) {
                case 'b': case 'B': base = 2; digits = text.substr(2); break;
                case 'o': case 'O': base = 8; digits = text.substr(2); break;
                case 'x': case 'X': base = 16; digits = text.substr(2); break;
                default: break;
            }
        }
    }
    uint64_t value = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        char c = digits[i];
        if (c == '_') {
            bool digitBefore = i > 0 ? digits[i - 1] != '_' : afterPrefix;
            bool digitAfter = i + 1 < digits.size() && digits[i + 1] != '_';
            if (!digitBefore || !digitAfter) return std::nullopt;
            continue;
        }
        unsigned d = digitValue(c);
        if (d >= base) return std::nullopt;
        value = value * base + d;
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

mode_t hostModeBits(uint32_t number) {
    mode_t bits = number & 0777;
    // The number's own 04000/02000/01000 are ordinary bits here; the special bits live
    // high up, where the document's mode numbers keep them.
    if (number & (1u << 23)) bits |= S_ISUID;
    if (number & (1u << 22)) bits |= S_ISGID;
    if (number & (1u << 20)) bits |= S_ISVTX;
    return bits;
}

std::optional<mode_t> parseMode(std::string_view text) {
    std::optional<uint32_t> n = parseModeNumber(text);
    if (!n) return std::nullopt;
    return hostModeBits(*n);
}

}  // namespace brindle
