// The mode-string reader and the flag parser on arbitrary bytes, each against a plain
// model written from the rules: same result, and never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/mode.h"
#include "platform/flags.h"

namespace {

// Reads a mode string: prefix 0b/0o/0x (when something follows) or a leading 0 for octal,
// decimal otherwise; an underscore only between two digits, where the prefix counts as one.
std::optional<uint32_t> modelModeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned base = 10;
    std::string marked;  // a placeholder for a prefix, then the digits and underscores
    bool prefixed = true;
    if (text.size() >= 3 && text[0] == '0' && (text[1] | 0x20) == 'b') base = 2;
    if (text.size() >= 3 && text[0] == '0' && (text[1] | 0x20) == 'o') base = 8;
    if (text.size() >= 3 && text[0] == '0' && (text[1] | 0x20) == 'x') base = 16;
    if (base != 10) {
        marked = "P" + std::string(text.substr(2));
    } else if (text[0] == '0') {
        base = 8;
        marked = "P" + std::string(text.substr(1));
    } else {
        marked = std::string(text);
        prefixed = false;
    }
    const std::string alphabet = "0123456789abcdef";
    unsigned __int128 value = 0;
    for (size_t i = 0; i < marked.size(); ++i) {
        char c = marked[i];
        if (i == 0 && prefixed) continue;
        if (c == '_') {
            if (i == 0 || i + 1 == marked.size() || marked[i - 1] == '_' || marked[i + 1] == '_')
                return std::nullopt;
            continue;
        }
        char lower = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
        size_t d = alphabet.find(lower);
        if (d == std::string::npos || d >= base) return std::nullopt;
        value = value * base + d;
        if (value > 0xffffffffu) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

mode_t modelHostBits(uint32_t n) {
    return (n & 0777) | ((n >> 23) & 1) << 11 | ((n >> 22) & 1) << 10 | ((n >> 20) & 1) << 9;
}

void checkMode(std::string_view text) {
    std::optional<uint32_t> number = brindle::parseModeNumber(text);
    if (number != modelModeNumber(text)) std::abort();
    std::optional<mode_t> mode = brindle::parseMode(text);
    if (mode.has_value() != number.has_value()) std::abort();
    if (number && (*mode != modelHostBits(*number) || brindle::hostModeBits(*number) != *mode))
        std::abort();
}

struct ModelResult {
    brindle::FlagOutcome outcome = brindle::FlagOutcome::Ok;
    brindle::Flags flags;
    std::string line;       // for errors: the message line, when the model knows it exactly
    std::string badBool;    // for an invalid boolean value: the flag's name
};

// The flag rules: flags end at a lone "-", a word without a hyphen, or "--" (consumed); one or
// two hyphens, then a name and an optional "=value"; -config takes the next word when it has
// no value; the three switches take true/false spellings; -h and -help ask for the usage.
ModelResult modelFlags(const std::vector<std::string>& args) {
    ModelResult r;
    for (size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a.size() < 2 || a[0] != '-') break;
        ++i;
        std::string body = a.substr(a.compare(0, 2, "--") == 0 ? 2 : 1);
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            r.outcome = brindle::FlagOutcome::Error;
            r.line = "bad flag syntax: " + a;
            return r;
        }
        size_t eq = body.find('=');
        std::string name = body.substr(0, eq);
        std::optional<std::string> value;
        if (eq != std::string::npos) value = body.substr(eq + 1);
        if (name == "h" || name == "help") {
            r.outcome = brindle::FlagOutcome::Help;
            return r;
        }
        if (name == "config") {
            if (!value) {
                if (i == args.size()) {
                    r.outcome = brindle::FlagOutcome::Error;
                    r.line = "flag needs an argument: -config";
                    return r;
                }
                value = args[i++];
            }
            r.flags.config = *value;
            continue;
        }
        bool* target = name == "backup"    ? &r.flags.backup
                       : name == "apply"   ? &r.flags.apply
                       : name == "compare" ? &r.flags.compare
                                           : nullptr;
        if (!target) {
            r.outcome = brindle::FlagOutcome::Error;
            r.line = "flag provided but not defined: -" + name;
            return r;
        }
        if (!value) {
            *target = true;
        } else if (*value == "1" || *value == "t" || *value == "T" || *value == "true" ||
                   *value == "True" || *value == "TRUE") {
            *target = true;
        } else if (*value == "0" || *value == "f" || *value == "F" || *value == "false" ||
                   *value == "False" || *value == "FALSE") {
            *target = false;
        } else {
            r.outcome = brindle::FlagOutcome::Error;
            r.badBool = name;
            return r;
        }
    }
    return r;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void checkFlags(std::string_view bytes) {
    // Arguments are the pieces between NUL bytes, as they would reach the program.
    std::vector<std::string> args;
    size_t from = 0;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\0') {
            if (i < bytes.size() || i > from) args.emplace_back(bytes.substr(from, i - from));
            from = i + 1;
        }
    }
    brindle::Flags got;
    std::string message;
    brindle::FlagOutcome outcome = brindle::parseFlags(args, "prog", got, message);
    ModelResult want = modelFlags(args);
    if (outcome != want.outcome) std::abort();
    const std::string usage = brindle::usageText("prog");
    switch (outcome) {
        case brindle::FlagOutcome::Ok:
            if (!message.empty() || got.config != want.flags.config ||
                got.backup != want.flags.backup || got.apply != want.flags.apply ||
                got.compare != want.flags.compare)
                std::abort();
            break;
        case brindle::FlagOutcome::Help:
            if (message != usage) std::abort();
            break;
        case brindle::FlagOutcome::Error:
            if (!want.badBool.empty()) {
                // The value is quoted in the message: only its frame is checked here.
                if (message.rfind("invalid boolean value \"", 0) != 0 ||
                    !endsWith(message, "\" for -" + want.badBool + ": parse error\n" + usage))
                    std::abort();
            } else if (message != want.line + "\n" + usage) {
                std::abort();
            }
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkMode(bytes);
    checkFlags(bytes);
    return 0;
}
