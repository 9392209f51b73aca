// Error values: what failed, printed the way every message of the tool shows it.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace brindle {

struct Error {
    std::string text;  // the whole message, e.g. "open site.yaml: no such file or directory"
    int code = 0;      // errno when the system reported the failure, 0 otherwise
};

// Success is the empty optional; a failure carries its Error.
using Status = std::optional<Error>;

// The system's description of errnum in lower case ("no such file or directory").
std::string errnoText(int errnum);

// "op path: reason" for a failed system call on a path.
Error sysError(std::string_view op, std::string_view path, int errnum);

// True when the status failed with the system's no-such-file-or-directory error.
inline bool isNotExist(const Status& s) { return s && s->code == ENOENT; }

}  // namespace brindle
