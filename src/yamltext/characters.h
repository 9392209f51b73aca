// libyaml's character rules, written once: the line breaks, the printable set its emitter
// writes as it is, the set its reader takes, and the byte order marks. The writer, the
// literal skim, the split reader and the reader ask here; byte_scan's searches are tested
// against these sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindle::yaml {

inline constexpr char32_t kByteOrderMark = 0xFEFF;
inline constexpr char32_t kNextLine = 0x85;             // NEL
inline constexpr char32_t kLineSeparator = 0x2028;      // LS
inline constexpr char32_t kParagraphSeparator = 0x2029;  // PS

// A line break: line feed, carriage return, NEL, LS or PS.
constexpr bool isBreak(char32_t c) {
    return c == '\n' || c == '\r' || c == kNextLine || c == kLineSeparator ||
           c == kParagraphSeparator;
}

// The printable set of the emitter, which writes these as they are: line feed,
// U+0020..U+007E, U+00A0..U+D7FF, U+E000..U+FFFD less the byte order mark.
constexpr bool isPrintable(char32_t c) {
    if (c == '\n') return true;
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c >= 0xA0 && c <= 0xD7FF) return true;
    if (c >= 0xE000 && c <= 0xFFFD) return c != kByteOrderMark;
    return false;
}

// The characters the reader takes anywhere in a text: tab, line feed, carriage return,
// U+0020..U+007E, NEL, U+00A0..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF. Any other
// stops the parse with a reader error.
constexpr bool isReadable(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\r' || c == kNextLine) return true;
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c >= 0xA0 && c <= 0xD7FF) return true;
    if (c >= 0xE000 && c <= 0xFFFD) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

// The byte order mark in UTF-8, which the reader skips at the start of a text.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Whether the n bytes at p begin with a UTF-16 byte order mark, of either byte order: how
// the reader tells a UTF-16 text from UTF-8.
inline bool startsUtf16(const unsigned char* p, size_t n) {
    return n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE));
}

// Characters in n bytes of UTF-8 as the reader's marks count them: one per byte that is
// not a continuation byte.
inline uint64_t utf8Chars(const char* p, size_t n) {
    uint64_t chars = 0;
    for (size_t i = 0; i < n; ++i) chars += (static_cast<unsigned char>(p[i]) & 0xC0) != 0x80;
    return chars;
}

// Whether byte `last`, after `before1` and, before that, `before2`, ends a line break other
// than line feed in UTF-8: a carriage return, or the last byte of NEL (C2 85), LS (E2 80 A8)
// or PS (E2 80 A9).
constexpr bool endsOtherBreak(unsigned char last, unsigned char before1, unsigned char before2) {
    return last == '\r' || (last == 0x85 && before1 == 0xC2) ||
           ((last == 0xA8 || last == 0xA9) && before1 == 0x80 && before2 == 0xE2);
}

// Whether a byte may be the last of a line break other than line feed in UTF-8 (the bytes
// endsOtherBreak looks behind).
constexpr bool mayEndOtherBreak(unsigned char b) {
    return b == '\r' || b == 0x85 || b == 0xA8 || b == 0xA9;
}

}  // namespace brindle::yaml
