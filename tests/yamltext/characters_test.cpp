#include "yamltext/characters.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/unicode.h"

namespace brindle::yaml {
namespace {

// The sets at their edges: each row a character and whether it is a line break, in the
// emitter's printable set, and taken by the reader.
TEST(Characters, SetsAtTheirEdges) {
    struct Row {
        char32_t c;
        bool brk, printable, readable;
    };
    const Row rows[] = {
        {0x00, false, false, false},     {0x08, false, false, false},
        {'\t', false, false, true},      {'\n', true, true, true},
        {0x0B, false, false, false},     {'\r', true, false, true},
        {0x1F, false, false, false},     {' ', false, true, true},
        {'~', false, true, true},        {0x7F, false, false, false},
        {0x80, false, false, false},     {0x84, false, false, false},
        {0x85, true, false, true},       {0x9F, false, false, false},
        {0xA0, false, true, true},       {0xD7FF, false, true, true},
        {0xD800, false, false, false},   {0xDFFF, false, false, false},
        {0xE000, false, true, true},     {0x2028, true, true, true},
        {0x2029, true, true, true},      {0xFEFF, false, false, true},
        {0xFFFD, false, true, true},     {0xFFFE, false, false, false},
        {0xFFFF, false, false, false},   {0x10000, false, false, true},
        {0x10FFFF, false, false, true},  {0x110000, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<unsigned>(r.c));
        EXPECT_EQ(isBreak(r.c), r.brk);
        EXPECT_EQ(isPrintable(r.c), r.printable);
        EXPECT_EQ(isReadable(r.c), r.readable);
    }
}

// The byte tests of the breaks other than line feed agree with their UTF-8 encodings, for
// every character and every two bytes before a last byte.
TEST(Characters, OtherBreaksByTheirLastBytes) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string utf8;
        appendUtf8(utf8, c);
        unsigned char last = static_cast<unsigned char>(utf8.back());
        bool other = isBreak(c) && c != '\n';
        if (other) {
            ASSERT_TRUE(mayEndOtherBreak(last)) << static_cast<unsigned>(c);
        }
        std::string three = std::string(3 - std::min<size_t>(utf8.size(), 3), 'a') + utf8;
        three = three.substr(three.size() - 3);
        auto b = [&](size_t k) { return static_cast<unsigned char>(three[k]); };
        ASSERT_EQ(endsOtherBreak(b(2), b(1), b(0)), other) << static_cast<unsigned>(c);
    }
    for (int last = 0; last < 256; ++last) {
        bool ends = false;
        for (int b1 = 0; b1 < 256 && !ends; ++b1)
            for (int b2 = 0; b2 < 256 && !ends; ++b2)
                ends = endsOtherBreak(static_cast<unsigned char>(last), static_cast<unsigned char>(b1),
                                      static_cast<unsigned char>(b2));
        EXPECT_EQ(mayEndOtherBreak(static_cast<unsigned char>(last)), ends) << last;
    }
}

// Characters counted by bytes as the decoder counts them, for text in well-formed UTF-8;
// the byte order marks as the reader tells them.
TEST(Characters, CountsAndByteOrderMarks) {
    std::mt19937 rng(35);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        size_t chars = rng() % 40;
        for (size_t k = 0; k < chars; ++k) {
            char32_t c = rng() % 0x110000;
            if (c >= 0xD800 && c <= 0xDFFF) c = 'x';
            appendUtf8(text, c);
        }
        EXPECT_EQ(utf8Chars(text.data(), text.size()), chars) << round;
    }
    const struct {
        const char* bytes;
        size_t n;
        bool utf16;
    } marks[] = {
        {"\xFE\xFF", 2, true},   {"\xFF\xFE", 2, true}, {"\xFF\xFE\x00", 3, true},
        {"\xFE", 1, false},      {"\xEF\xBB\xBF", 3, false}, {"\xFE\xFE", 2, false},
        {"", 0, false},
    };
    for (const auto& m : marks)
        EXPECT_EQ(startsUtf16(reinterpret_cast<const unsigned char*>(m.bytes), m.n), m.utf16) << m.n;
    EXPECT_EQ(kUtf8ByteOrderMark.size(), 3u);
    std::string bom;
    appendUtf8(bom, kByteOrderMark);
    EXPECT_EQ(bom, kUtf8ByteOrderMark);
}

}  // namespace
}  // namespace brindle::yaml
