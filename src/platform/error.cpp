#include "platform/error.h"

#include <cstring>

namespace brindle {

std::string errnoText(int errnum) {
    // glibc capitalises its descriptions; the tool's messages use them in lower case.
    char buf[256];
    const char* s = strerror_r(errnum, buf, sizeof buf);
    std::string text = s ? s : "unknown error";
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        // Only the first letter: acronyms such as "I/O" keep their case.
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

Error sysError(std::string_view op, std::string_view path, int errnum) {
    std::string text;
    text.reserve(op.size() + path.size() + 40);
    text.append(op).append(" ").append(path).append(": ").append(errnoText(errnum));
    return Error{std::move(text), errnum};
}

}  // namespace brindle
