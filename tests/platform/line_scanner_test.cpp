#include "platform/line_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace brindle {
namespace {

struct ScanResult {
    std::vector<std::string> lines;
    std::string error;
};

// Scans text written to a temporary file.
ScanResult scanText(const std::string& text) {
    char name[] = "/tmp/line_scanner_test.XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    unlink(name);
    LineScanner s = scanLines(fd, "/f");
    ScanResult r;
    std::string_view line;
    while (nextLine(s, line)) r.lines.emplace_back(line);
    if (!s.error.ok()) r.error = s.error.text();
    close(fd);
    return r;
}

TEST(LineScanner, LineEnds) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},           // unterminated last line counts
        {"a\r\nb\r\n", {"a", "b"}},     // one CR before LF is dropped
        {"a\r\r\n", {"a\r"}},           // only one
        {"a\rb\n", {"a\rb"}},           // a CR inside a line stays
        {"a\nb\r", {"a", "b"}},         // CR at the end of an unterminated last line
        {"\n\nx\n\n", {"", "", "x", ""}},
    };
    for (const Case& c : cases) {
        ScanResult r = scanText(c.text);
        EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.text);
        EXPECT_EQ(r.error, "");
    }
}

TEST(LineScanner, LengthLimits) {
    const std::string max(65535, 'x');
    struct Case {
        const char* what;
        std::string text;
        bool fits;
    } cases[] = {
        {"65535 before LF", max + "\n", true},
        {"65536 before LF", max + "y\n", false},
        {"65534 before CRLF", std::string(65534, 'x') + "\r\n", true},
        {"65535 before CRLF", max + "\r\n", false},
    };
    for (const Case& c : cases) {
        ScanResult r = scanText("first\n" + c.text + "last\n");
        if (c.fits) {
            ASSERT_EQ(r.lines.size(), 3u) << c.what;
            EXPECT_EQ(r.lines[1], c.text.substr(0, c.text.find_first_of("\r\n"))) << c.what;
            EXPECT_EQ(r.lines[2], "last") << c.what;
            EXPECT_EQ(r.error, "") << c.what;
        } else {
            // The too-long line stops the scan: nothing after it is read.
            EXPECT_EQ(r.lines, std::vector<std::string>{"first"}) << c.what;
            EXPECT_NE(r.error.find("/f"), std::string::npos) << c.what;
            EXPECT_NE(r.error.find("too long"), std::string::npos) << c.what;
        }
    }
    // An unterminated last line may fill all but one byte of the buffer.
    EXPECT_EQ(scanText("a\n" + max).lines, (std::vector<std::string>{"a", max}));
    const std::string shorter(65534, 'x');
    EXPECT_EQ(scanText("a\n" + shorter + "\r").lines, (std::vector<std::string>{"a", shorter}));
    ScanResult over = scanText("a\n" + max + "y");
    EXPECT_EQ(over.lines, std::vector<std::string>{"a"});
    EXPECT_NE(over.error, "");
    EXPECT_NE(scanText(max + "\r").error, "");  // the CR counts until the line is cut
}

TEST(LineScanner, ManyLinesAcrossBufferRefills) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    ScanResult r = scanText(text);
    ASSERT_EQ(r.lines.size(), 20000u);
    EXPECT_EQ(r.lines[0], "0");
    EXPECT_EQ(r.lines[19999], "19999");
}

TEST(LineScanner, ReadErrorStopsTheScan) {
    sys::injectFault(sys::Call::Read, EIO);
    ScanResult r = scanText("a\nb\n");
    sys::clearFaults();
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.error, "read /f: input/output error");

    int fd = open("/", O_RDONLY);
    LineScanner s = scanLines(fd, "/");
    std::string_view line;
    EXPECT_FALSE(nextLine(s, line));
    ASSERT_FALSE(s.error.ok());
    EXPECT_EQ(s.error.text(), "read /: is a directory");
    EXPECT_FALSE(nextLine(s, line));  // stays stopped
    close(fd);
}

}  // namespace
}  // namespace brindle
