#include "platform/flags.h"

#include "platform/log.h"

namespace brindle {

std::string usageText(const std::string& program) {
    std::string out = "Usage of " + program + ":\n";
    out += "  -apply\n    \tRestore from yaml to current system\n";
    out += "  -backup\n    \tBackup current system to yaml file\n";
    out += "  -compare\n    \tCompare current system with yaml file\n";
    out += "  -config string\n    \tSource configuration YAML file path\n";
    return out;
}

namespace {

bool parseBool(const std::string& v, bool& out) {
    static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
    static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
    for (const char* s : yes)
        if (v == s) return out = true, true;
    for (const char* s : no)
        if (v == s) return out = false, true;
    return false;
}

bool* boolFlag(Flags& flags, const std::string& name) {
    if (name == "backup") return &flags.backup;
    if (name == "apply") return &flags.apply;
    if (name == "compare") return &flags.compare;
    return nullptr;
}

}  // namespace

FlagOutcome parseFlags(const std::vector<std::string>& args, const std::string& program,
                       Flags& flags, std::string& message) {
    auto fail = [&](const std::string& line) {
        message = line + "\n" + usageText(program);
        return FlagOutcome::Error;
    };
    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // a lone "-" or a non-flag ends the flags
        size_t minuses = 1;
        if (arg[1] == '-') {
            minuses = 2;
            if (arg.size() == 2) {  // "--" ends the flags and is consumed
                ++i;
                break;
            }
        }
        ++i;
        std::string name = arg.substr(minuses);
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
        bool hasValue = false;
        std::string value;
        size_t eq = name.find('=', 1);
        if (eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        if (name == "config") {
            if (!hasValue) {
                if (i >= args.size()) return fail("flag needs an argument: -" + name);
                value = args[i++];  // whatever it is, also one beginning with a hyphen
            }
            flags.config = value;
        } else if (bool* target = boolFlag(flags, name)) {
            if (hasValue) {
                bool b;
                if (!parseBool(value, b))
                    return fail(format("invalid boolean value %q for -%s: %v", value, name,
                                       "parse error"));
                *target = b;
            } else {
                *target = true;
            }
        } else if (name == "h" || name == "help") {
            message = usageText(program);
            return FlagOutcome::Help;
        } else {
            return fail("flag provided but not defined: -" + name);
        }
    }
    return FlagOutcome::Ok;
}

}  // namespace brindle
