// The writer's fast search for the bytes its style rules look at, sixteen bytes at a time.
// Speed code only: each search gives what a plain byte loop gives (tests hold it to that).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brindle::yaml {

namespace byte_scan {

// Portable vector operations (GCC and clang), so long runs of plain text cost a few
// instructions per block.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

inline Bytes16 splat(unsigned char b) {
    Bytes16 v;
    std::memset(&v, b, sizeof v);
    return v;
}

// Skips whole 16-byte blocks in which `mark` flags no byte. Returns the first flagged
// byte's index, or where a byte-wise scan must go on (a short tail, or a machine whose
// byte order the mask reading does not handle).
template <class Mark>
inline size_t skipBlocks(const unsigned char* p, size_t i, size_t n, Mark mark) {
    if constexpr (std::endian::native != std::endian::little) return i;
    while (i + 16 <= n) {
        Bytes16 v;
        std::memcpy(&v, p + i, 16);
        Bytes16 hit = mark(v);
        uint64_t lo, hi;
        std::memcpy(&lo, &hit, 8);
        std::memcpy(&hi, reinterpret_cast<const char*>(&hit) + 8, 8);
        if ((lo | hi) != 0)
            return i + (lo ? std::countr_zero(lo) / 8 : 8 + std::countr_zero(hi) / 8);
        i += 16;
    }
    return i;
}

}  // namespace byte_scan

// The first index at or after i whose byte is below 0x20, 0x7F or above, ":" or "#"; n
// when there is none. What a single-line text needs looked at.
inline size_t findSpecialByte(const unsigned char* p, size_t i, size_t n) {
    using namespace byte_scan;
    const Bytes16 below = splat(0x20), del = splat(0x7E), colon = splat(':'), hash = splat('#');
    i = skipBlocks(p, i, n, [&](Bytes16 v) {
        return (Bytes16)((v < below) | (v > del) | (v == colon) | (v == hash));
    });
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != ':' && p[i] != '#') ++i;
    return i;
}

// The first index at or after i whose byte is a control other than tab, 0x7F or above; n
// when there is none. What a multi-line text needs looked at.
inline size_t findMultiLineSpecialByte(const unsigned char* p, size_t i, size_t n) {
    using namespace byte_scan;
    const Bytes16 below = splat(0x20), del = splat(0x7E), tab = splat('\t');
    i = skipBlocks(p, i, n,
                   [&](Bytes16 v) { return (Bytes16)(((v < below) & (v != tab)) | (v > del)); });
    while (i < n && ((p[i] >= 0x20 && p[i] < 0x7F) || p[i] == '\t')) ++i;
    return i;
}

}  // namespace brindle::yaml
