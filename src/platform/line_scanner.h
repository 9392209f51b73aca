// Line-by-line reading of an open file with a bounded buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brindle {

// The buffer never grows past this: a line is read only if it fits together with its end.
inline constexpr size_t kMaxLineBuffer = 65536;

// The state of one scan over an open file; the caller owns and closes the descriptor.
struct LineScanner {
    int fd = -1;
    std::string name;  // the file's path, for error texts
    std::string buf;
    size_t begin = 0;  // unread data is buf[begin, end)
    size_t end = 0;
    bool atEof = false;
    Status error;  // why the scan stopped, when it was not the end of input
};

// A scanner over fd, named for its error texts.
LineScanner scanLines(int fd, std::string name);

// The next line without its "\n" or "\r\n" (valid until the next call); false at the end of
// input or when the scan stopped on an error, which s.error then holds.
bool nextLine(LineScanner& s, std::string_view& line);

}  // namespace brindle
