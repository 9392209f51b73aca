#include "yamltext/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace brindle::yaml {
namespace {

TEST(Base64, WhatIsWrittenReadsBack) {
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t n = 0; n <= 64; ++n) {
        std::string bytes;
        for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(byte(rng)));
        std::string text;
        appendBase64(text, bytes);
        EXPECT_EQ(text.size(), base64Length(n));
        // Line breaks and blanks between characters, as in a literal block, are ignored.
        std::string broken;
        for (size_t i = 0; i < text.size(); ++i) broken += (i % 5 == 4 ? "\n " : "") + text.substr(i, 1);
        for (const std::string& t : {text, broken}) {
            std::string back;
            ASSERT_TRUE(decodeBase64(t, back).ok()) << t;
            EXPECT_EQ(back, bytes) << t;
        }
    }
    std::string text;
    appendBase64(text, "hello");
    EXPECT_EQ(text, "aGVsbG8=");
}

TEST(Base64, InvalidTextsGiveTheOneError) {
    for (const char* text : {"aGVsbG8", "a*==", "aGVsbG8=x", "a===", "a", "ab=", "abc==", "=abc"}) {
        std::string out;
        Status err = decodeBase64(text, out);
        ASSERT_FALSE(err.ok()) << text;
        EXPECT_EQ(err.text(), "yaml: !!binary value contains invalid base64 data") << text;
    }
}

}  // namespace
}  // namespace brindle::yaml
