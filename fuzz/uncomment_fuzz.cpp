// The /etc/sysconfig/proxy uncommenting on arbitrary bytes against a plain model that knows
// white space only as the UTF-8 forms of the White_Space characters: same text, and never a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apply/apply_files.h"

namespace {

const std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
    "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
    "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

std::string_view modelTrim(std::string_view line) {
    for (bool again = true; again;) {
        again = false;
        for (std::string_view s : kSpaces)
            if (line.substr(0, s.size()) == s) {
                line.remove_prefix(s.size());
                again = true;
                break;
            }
    }
    for (bool again = true; again;) {
        again = false;
        for (std::string_view s : kSpaces)
            if (line.size() >= s.size() && line.substr(line.size() - s.size()) == s) {
                line.remove_suffix(s.size());
                again = true;
                break;
            }
    }
    return line;
}

std::string modelUncomment(std::string_view text) {
    std::string out;
    for (size_t start = 0;;) {
        size_t lf = text.find('\n', start);
        std::string_view line = modelTrim(text.substr(start, lf == text.npos ? lf : lf - start));
        if (!line.empty() && line[0] == '#') line.remove_prefix(1);
        out.append(line);
        if (lf == text.npos) return out;
        out.push_back('\n');
        start = lf + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (brindle::uncommentYAMLInlineContent(text) != modelUncomment(text)) std::abort();
    return 0;
}
