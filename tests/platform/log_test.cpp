#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/error.h"
#include "support.h"

namespace brindle {
namespace {

TEST(Log, LineFormat) {
    testing_support::LogCapture c;
    logMessage("hello");
    logMessage("ends with newline\n");
    logMessage("two\nlines");
    logOperands({"Directory exists:", "/etc"});
    logOperands({"Directory does not exist:", ""});
    std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::string stripped = std::regex_replace(c.text, stamp, "", std::regex_constants::format_default);
    EXPECT_EQ(stripped,
              "hello\n"
              "ends with newline\n"
              "two\nlines\n"
              "Directory exists: /etc\n"
              "Directory does not exist: \n");
    EXPECT_TRUE(std::regex_search(c.text, std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} hello\n)")));
}

TEST(Log, FatalEndsWithStatusOne) {
    EXPECT_EXIT(logFatal("Failed to list units: exit status 3"), testing::ExitedWithCode(1),
                "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] Failed to list units: exit status 3");
}

TEST(Format, Verbs) {
    EXPECT_EQ(format("Failed to %s", "open x: no such file or directory"),
              "Failed to open x: no such file or directory");
    EXPECT_EQ(format("line %d: mapping key %#v already defined at line %d", 7, "a\"b", 3),
              "line 7: mapping key \"a\\\"b\" already defined at line 3");
    EXPECT_EQ(format("%o|%d|%v|%q|100%%", 0644, -5, "plain", "x"), "644|-5|plain|\"x\"|100%");
}

TEST(Format, QuoteEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"é✓", "\"é✓\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"\xc2\xa0", "\"\\u00a0\""},
        {"\xef\xbb\xbf", "\"\\ufeff\""},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

TEST(Error, LowerCaseReasons) {
    EXPECT_EQ(sysError("open", "site.yaml", ENOENT).text, "open site.yaml: no such file or directory");
    EXPECT_EQ(sysError("read", "/etc", EISDIR).text, "read /etc: is a directory");
    EXPECT_EQ(errnoText(EACCES), "permission denied");
    EXPECT_EQ(errnoText(ENOSPC), "no space left on device");
    EXPECT_EQ(errnoText(EIO), "input/output error");
    EXPECT_EQ(sysError("open", "x", ENOENT).code, ENOENT);
}

}  // namespace
}  // namespace brindle
