// Error values: what failed, printed the way every message of the tool shows it.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindle {

struct Error {
    std::string text;  // the whole message, e.g. "open site.yaml: no such file or directory"
    int code = 0;      // errno when the system reported the failure, 0 otherwise
};

// The outcome of an operation whose caller decides what a failure means: `ok()`, or the
// Error that stopped it. A default-constructed Status (`return {};`) is success.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error e) : err_(std::move(e)) {}

    bool ok() const { return !err_.has_value(); }
    // Only for a failed status.
    const Error& error() const { return *err_; }
    const std::string& text() const { return err_->text; }
    int code() const { return err_ ? err_->code : 0; }

private:
    std::optional<Error> err_;
};

// The system's description of errnum in lower case ("no such file or directory").
std::string errnoText(int errnum);

// "op path: reason" for a failed system call on a path.
Error sysError(std::string_view op, std::string_view path, int errnum);

// True when the status failed with the system's no-such-file-or-directory error.
inline bool isNotExist(const Status& s) { return s.code() == ENOENT; }

}  // namespace brindle
