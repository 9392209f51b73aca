#include "platform/line_scanner.h"

#include <cerrno>
#include <cstring>

#include "platform/sys.h"

namespace brindle {

namespace {

constexpr size_t kFirstBuffer = 4096;

// Drops one carriage return at the end of a line.
std::string_view dropCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

LineScanner scanLines(int fd, std::string name) {
    LineScanner s;
    s.fd = fd;
    s.name = std::move(name);
    return s;
}

bool nextLine(LineScanner& s, std::string_view& line) {
    if (!s.error.ok()) return false;
    for (;;) {
        std::string_view pending(s.buf.data() + s.begin, s.end - s.begin);
        size_t nl = pending.find('\n');
        if (nl != std::string_view::npos) {
            line = dropCR(pending.substr(0, nl));
            s.begin += nl + 1;
            return true;
        }
        if (s.atEof) {
            if (pending.empty()) return false;
            // An unterminated last line is still a line.
            line = dropCR(pending);
            s.begin = s.end;
            return true;
        }
        if (pending.size() >= kMaxLineBuffer) {
            // The buffer is full and holds no line end: the line cannot fit with its end.
            s.error = Error{"read " + s.name + ": line too long (over " +
                                std::to_string(kMaxLineBuffer) + " bytes with its end)",
                            0};
            return false;
        }
        // Make room: move the unread part to the front, then grow up to the cap.
        if (s.begin > 0) {
            std::memmove(s.buf.data(), s.buf.data() + s.begin, pending.size());
            s.end = pending.size();
            s.begin = 0;
        }
        if (s.end == s.buf.size()) {
            size_t grown = s.buf.empty() ? kFirstBuffer : s.buf.size() * 2;
            s.buf.resize(grown < kMaxLineBuffer ? grown : kMaxLineBuffer);
        }
        ssize_t n = sys::read(s.fd, s.buf.data() + s.end, s.buf.size() - s.end);
        if (n < 0) {
            // A partial line before a read failure is not a line of the file.
            s.error = sysError("read", s.name, errno);
            return false;
        }
        if (n == 0) s.atEof = true;
        s.end += static_cast<size_t>(n);
    }
}

}  // namespace brindle
