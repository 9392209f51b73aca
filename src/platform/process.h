// Running a program found along PATH and collecting what it prints.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace brindle {

// What a finished child printed. Standard error is kept apart and only its first
// kMaxKeptStderr bytes are kept; the rest is read and thrown away.
struct ProcessOutput {
    std::string out;
    std::string err;
};

inline constexpr size_t kMaxKeptStderr = 64 * 1024;

// The absolute path of the executable that PATH supplies for a name without a slash; a
// match through an empty or relative PATH entry is an error, as is no match at all.
Status lookPath(const std::string& name, std::string& found);

// Runs name (looked up with lookPath) with args, stdin from /dev/null (opened by this
// process: a missing one fails as "open /dev/null: reason"), SIGPIPE at its default and no
// blocked signals, and waits for it. Fails when it cannot be started, exits
// non-zero ("exit status N") or dies by a signal ("signal: SIGNAME"); output is then empty.
Status runProgram(const std::string& name, const std::vector<std::string>& args,
                  ProcessOutput& output);

}  // namespace brindle
