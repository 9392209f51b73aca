#include "yamltext/byte_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "yamltext/characters.h"

namespace brindle::yaml {
namespace {

// What each search looks for at index k of p, in the terms of the character sets: a byte
// of 0x80 or above always stops a search, as only its whole character can be judged.
bool special(const unsigned char* p, size_t k) {
    unsigned char b = p[k];
    return b >= 0x80 || !isPrintable(b) || isBreak(b) || b == ':' || b == '#';
}
bool multiLineSpecial(const unsigned char* p, size_t k) {
    unsigned char b = p[k];
    if (b == '\n') return k > 0 && p[k - 1] == ' ';
    return b >= 0x80 || !(isPrintable(b) || b == '\t');
}
// Not a character a line's text may hold as it is: outside the reader's set, or a break.
bool controlOrNonAscii(const unsigned char* p, size_t k) {
    unsigned char b = p[k];
    return b >= 0x80 || !isReadable(b) || isBreak(b);
}
// The last byte of a line break other than line feed, in UTF-8.
bool otherBreakByte(const unsigned char* p, size_t k) {
    static const std::vector<bool> lastBytes = [] {
        std::vector<bool> last(256, false);
        for (char32_t c : {char32_t{'\r'}, kNextLine, kLineSeparator, kParagraphSeparator}) {
            std::string utf8;
            appendUtf8(utf8, c);
            last[static_cast<unsigned char>(utf8.back())] = true;
        }
        return last;
    }();
    return lastBytes[p[k]];
}

LineStops plainLineStops(const unsigned char* p, size_t n) {
    LineStops s;
    for (size_t k = 0; k < n && k < 64; ++k) {
        if (p[k] == '\n') s.lineFeeds |= uint64_t{1} << k;
        if (otherBreakByte(p, k)) s.others |= uint64_t{1} << k;
    }
    return s;
}

// A literal block's writer stops where a line's text stops being as it is, line feeds too.
uint64_t plainStops(const unsigned char* p, size_t n) {
    uint64_t bits = 0;
    for (size_t k = 0; k < n && k < 64; ++k)
        if (controlOrNonAscii(p, k)) bits |= uint64_t{1} << k;
    return bits;
}

// The plain loops the vector searches must agree with.
size_t plainFind(const unsigned char* p, size_t i, size_t n,
                 bool (*hit)(const unsigned char*, size_t)) {
    while (i < n && !hit(p, i)) ++i;
    return i;
}

// The searches from i and the stops of the bytes from i, in the n bytes at
// buf + offset, agree with the plain loops; the failure names the case (assertions per call
// would cost more than the searches).
void expectSame(const std::vector<unsigned char>& buf, size_t offset, size_t i, size_t n) {
    const unsigned char* p = buf.data() + offset;
    if (findSpecialByte(p, i, n) != plainFind(p, i, n, special) ||
        findMultiLineSpecialByte(p, i, n) != plainFind(p, i, n, multiLineSpecial) ||
        findControlOrNonAscii(p, i, n) != plainFind(p, i, n, controlOrNonAscii) ||
        literalStops(p + i, std::min<size_t>(n - i, 64)) != plainStops(p + i, n - i) ||
        lineStops(p + i, std::min<size_t>(n - i, 64)).lineFeeds != plainLineStops(p + i, n - i).lineFeeds ||
        lineStops(p + i, std::min<size_t>(n - i, 64)).others != plainLineStops(p + i, n - i).others) {
        ADD_FAILURE() << "length " << n << " from " << i << " at offset " << offset;
    }
}

TEST(ByteScan, EveryByteValueAroundBlockBoundaries) {
    // One byte of each value in a run of plain letters, for every length up to 200, at the
    // places next to block edges from either end, searched from the start and from just
    // before it; and just past the end, where it must not be found.
    std::vector<unsigned char> buf(216, 'a');
    for (int value = 0; value < 256; ++value) {
        for (size_t n = 0; n <= 200; ++n) {
            std::vector<size_t> places;
            for (size_t edge : {size_t{0}, size_t{8}, size_t{16}, size_t{32}}) {
                for (size_t d : {size_t{0}, size_t{1}}) {
                    if (edge + d < n) places.push_back(edge + d);
                    if (edge >= d && n > edge - d && edge - d < n) places.push_back(n - 1 - (edge - d));
                }
                if (edge > 0 && edge - 1 < n) places.push_back(edge - 1);
            }
            for (size_t at : places) {
                buf[at] = static_cast<unsigned char>(value);
                expectSame(buf, 0, 0, n);
                if (at > 0) expectSame(buf, 0, at - 1, n);
                buf[at] = 'a';
            }
            expectSame(buf, 0, 0, n);  // nothing to find
            buf[n] = static_cast<unsigned char>(value);
            expectSame(buf, 0, 0, n);
            buf[n] = 'a';
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(ByteScan, RandomBuffers) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255), plain(0x20, 0x7E), coin(0, 15);
    std::uniform_int_distribution<size_t> length(0, 200), offset(0, 15);
    std::vector<unsigned char> buf(232);
    for (int round = 0; round < 20000; ++round) {
        // Mostly printable ASCII, so the searches run long before a hit.
        for (unsigned char& b : buf)
            b = static_cast<unsigned char>(coin(rng) == 0 ? byte(rng) : plain(rng));
        size_t n = length(rng);
        std::uniform_int_distribution<size_t> from(0, n);
        expectSame(buf, offset(rng), from(rng), n);
    }
}

TEST(ByteScan, RandomBuffersOfFewBytes) {
    // Blanks, line feeds and the bytes of other breaks side by side, across block edges.
    static const unsigned char few[] = {' ', '\n', 'a', '\t', '\r', 0xA9, 0xC3, 0x85};
    std::mt19937 rng(4);
    std::uniform_int_distribution<size_t> pick(0, sizeof few - 1), length(0, 200), offset(0, 15);
    std::uniform_int_distribution<int> coin(0, 3);
    std::vector<unsigned char> buf(232);
    for (int round = 0; round < 20000; ++round) {
        for (unsigned char& b : buf) b = coin(rng) ? 'a' : few[pick(rng)];
        size_t n = length(rng);
        std::uniform_int_distribution<size_t> from(0, n);
        expectSame(buf, offset(rng), from(rng), n);
    }
}

}  // namespace
}  // namespace brindle::yaml
