#include "yamltext/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace brindle::yaml {
namespace {

bool special(unsigned char b) { return b < 0x20 || b >= 0x7F || b == ':' || b == '#'; }
bool multiLineSpecial(unsigned char b) { return (b < 0x20 && b != '\t') || b >= 0x7F; }

// The plain loops the vector searches must agree with.
size_t plainFind(const unsigned char* p, size_t i, size_t n, bool (*hit)(unsigned char)) {
    while (i < n && !hit(p[i])) ++i;
    return i;
}

// Both searches from i in the n bytes at buf + offset agree with the plain loops; the
// failure names the case (assertions per call would cost more than the searches).
void expectSame(const std::vector<unsigned char>& buf, size_t offset, size_t i, size_t n) {
    const unsigned char* p = buf.data() + offset;
    if (findSpecialByte(p, i, n) != plainFind(p, i, n, special) ||
        findMultiLineSpecialByte(p, i, n) != plainFind(p, i, n, multiLineSpecial)) {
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

}  // namespace
}  // namespace brindle::yaml
