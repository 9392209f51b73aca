// Fast byte searches, sixteen bytes at a time: the bytes the writer's style rules look at,
// and the line breaks the split reader counts. Speed code only: each gives what a plain
// byte loop gives (tests hold it to that).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "yamltext/characters.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first index at or after i whose byte is a control other than tab, or 0x7F or above;
// n when there is none. Where a line's text stops being plain printable ASCII.
inline size_t findControlOrNonAscii(const unsigned char* p, size_t i, size_t n) {
    using namespace byte_scan;
    const Bytes16 below = splat(0x20), tilde = splat(0x7E), tab = splat('\t');
    i = skipBlocks(p, i, n, [&](Bytes16 v) { return (Bytes16)(((v < below) & (v != tab)) | (v > tilde)); });
    while (i < n && ((p[i] >= 0x20 && p[i] < 0x7F) || p[i] == '\t')) ++i;
    return i;
}

// The first index at or after i whose byte is a control other than tab and line feed, 0x7F
// or above, or a line feed right after a space; n when there is none. What a multi-line
// text needs looked at: its many line breaks pass unless a blank ends the line.
inline size_t findMultiLineSpecialByte(const unsigned char* p, size_t i, size_t n) {
    using namespace byte_scan;
    auto hit = [&](size_t k) {
        unsigned char b = p[k];
        return (b < 0x20 && b != '\t' && (b != '\n' || (k > 0 && p[k - 1] == ' '))) || b > 0x7E;
    };
    if (i == 0) {
        if (n == 0 || hit(0)) return 0;
        i = 1;
    }
    if constexpr (std::endian::native == std::endian::little) {
        const Bytes16 below = splat(0x20), del = splat(0x7E), tab = splat('\t'), lf = splat('\n'),
                      space = splat(' ');
        // Each block beside the same sixteen bytes one back, so "a line feed after a space"
        // is one more compare.
        while (i + 16 <= n) {
            Bytes16 v, before;
            std::memcpy(&v, p + i, 16);
            std::memcpy(&before, p + i - 1, 16);
            Bytes16 flagged = (Bytes16)(((v < below) & (v != tab) & ((v != lf) | (before == space))) |
                                        (v > del));
            uint64_t lo, hi;
            std::memcpy(&lo, &flagged, 8);
            std::memcpy(&hi, reinterpret_cast<const char*>(&flagged) + 8, 8);
            if ((lo | hi) != 0)
                return i + (lo ? std::countr_zero(lo) / 8 : 8 + std::countr_zero(hi) / 8);
            i += 16;
        }
    }
    while (i < n && !hit(i)) ++i;
    return i;
}

// Bit k set when byte k of the `count` (at most 64) bytes at p is a line feed, a control
// other than tab, or 0x7F or above: where a literal block's writer must stop (a line's end,
// or a byte it has to look at). A whole window's stops at once, so short lines cost no
// search each.
inline uint64_t literalStops(const unsigned char* p, size_t count) {
#if defined(__SSE2__)
    if (count == 64) {
        // Signed bytes: 0x80 and above are negative, so "below 0x20" takes them in too.
        const __m128i below = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'),
                      del = _mm_set1_epi8(0x7F);
        uint64_t bits = 0;
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            __m128i stop = _mm_or_si128(
                _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmplt_epi8(v, below)),
                _mm_cmpeq_epi8(v, del));
            auto mask = static_cast<uint16_t>(_mm_movemask_epi8(stop));
            bits |= static_cast<uint64_t>(mask) << (16 * k);
        }
        return bits;
    }
#endif
    uint64_t bits = 0;
    for (size_t k = 0; k < count && k < 64; ++k)
        if ((p[k] < 0x20 && p[k] != '\t') || p[k] >= 0x7F) bits |= uint64_t{1} << k;
    return bits;
}

// Of the `count` (at most 64) bytes at p: bit k of `lineFeeds` set when byte k is "\n", bit
// k of `others` when it is a carriage return or the last byte of U+0085, U+2028 or U+2029
// in UTF-8 (0x85, 0xA8, 0xA9). What the split reader counts lines by, and what it must look
// at to tell whether a text holds a line break other than "\n"; one pass over 64 bytes.
struct LineStops {
    uint64_t lineFeeds = 0;
    uint64_t others = 0;
};

inline LineStops lineStops(const unsigned char* p, size_t count) {
    LineStops s;
#if defined(__SSE2__)
    if (count == 64) {
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                      nel = _mm_set1_epi8(static_cast<char>(0x85)),
                      ls = _mm_set1_epi8(static_cast<char>(0xA8)),
                      ps = _mm_set1_epi8(static_cast<char>(0xA9));
        for (int k = 0; k < 4; ++k) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nel)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, ls), _mm_cmpeq_epi8(v, ps)));
            auto lfMask = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
            auto otherMask = static_cast<uint16_t>(_mm_movemask_epi8(other));
            s.lineFeeds |= static_cast<uint64_t>(lfMask) << (16 * k);
            s.others |= static_cast<uint64_t>(otherMask) << (16 * k);
        }
        return s;
    }
#endif
    for (size_t k = 0; k < count && k < 64; ++k) {
        unsigned char b = p[k];
        if (b == '\n') s.lineFeeds |= uint64_t{1} << k;
        if (mayEndOtherBreak(b)) s.others |= uint64_t{1} << k;
    }
    return s;
}

}  // namespace brindle::yaml
