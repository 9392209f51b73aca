#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

using Fields = std::vector<std::string_view>;

TEST(Unicode, SplitFields) {
    EXPECT_EQ(splitFields(""), Fields{});
    EXPECT_EQ(splitFields(" \t\n"), Fields{});
    EXPECT_EQ(splitFields("  a\tb\v\fc\r\n"), (Fields{"a", "b", "c"}));
    // ASCII-only text is split at the six ASCII blanks only: 0x85 alone is no blank there,
    // but a text holding non-ASCII bytes is split at Unicode white space.
    EXPECT_EQ(splitFields("a\xc2\xa0" "b"), (Fields{"a", "b"}));
    EXPECT_EQ(splitFields("a\xc2\x85" "b\xe2\x80\x83" "c"), (Fields{"a", "b", "c"}));
    EXPECT_EQ(splitFields("é x"), (Fields{"é", "x"}));
    // Invalid bytes are no blanks.
    EXPECT_EQ(splitFields("\xff \xfe"), (Fields{"\xff", "\xfe"}));
}

TEST(Unicode, TrimSpace) {
    EXPECT_EQ(trimSpace("  # A=1 \r"), "# A=1");
    EXPECT_EQ(trimSpace("\xc2\xa0x\xe3\x80\x80"), "x");
    EXPECT_EQ(trimSpace("\xff "), "\xff");
    EXPECT_EQ(trimSpace(" \t"), "");
}

TEST(Unicode, Utf8) {
    EXPECT_TRUE(isValidUtf8("plain é ✓ \xf0\x9f\x98\x80"));
    for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    std::string out;
    appendUtf8(out, 0x1F600);
    EXPECT_EQ(out, "\xf0\x9f\x98\x80");
}

TEST(Unicode, Properties) {
    EXPECT_TRUE(isLetter(U'a'));
    EXPECT_TRUE(isLetter(U'é'));
    EXPECT_FALSE(isLetter(U'_'));
    EXPECT_TRUE(isDecimalDigit(U'7'));
    EXPECT_TRUE(isDecimalDigit(0x0663));  // ARABIC-INDIC DIGIT THREE
    EXPECT_FALSE(isDecimalDigit(U'x'));
}

}  // namespace
}  // namespace brindle
