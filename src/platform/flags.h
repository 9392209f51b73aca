// The command-line flags: -config, -backup, -apply, -compare (and -h/-help).
#pragma once

#include <string>
#include <vector>

namespace brindle {

struct Flags {
    std::string config;
    bool backup = false;
    bool apply = false;
    bool compare = false;
};

enum class FlagOutcome { Ok, Help, Error };

// Parses the arguments after the program name. For Help and Error, `message` gets what
// goes to standard error (for Error the message line, then the usage text).
FlagOutcome parseFlags(const std::vector<std::string>& args, const std::string& program,
                       Flags& flags, std::string& message);

// "Usage of PROGRAM:" and one entry per flag in name order.
std::string usageText(const std::string& program);

}  // namespace brindle
