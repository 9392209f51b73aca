#include "platform/unicode.h"

#include <unicode/uchar.h>

namespace brindle {

char32_t decodeUtf8(std::string_view s, size_t pos, size_t& len) {
    len = 1;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(pos);
    if (c0 < 0x80) return c0;
    size_t need;
    char32_t cp;
    char32_t min;
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        need = 1, cp = c0 & 0x1F, min = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        need = 2, cp = c0 & 0x0F, min = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        need = 3, cp = c0 & 0x07, min = 0x10000;
    } else {
        return kInvalidCodePoint;
    }
    if (pos + need >= s.size()) return kInvalidCodePoint;  // truncated sequence
    for (size_t i = 1; i <= need; ++i) {
        unsigned char c = b(pos + i);
        if ((c & 0xC0) != 0x80) return kInvalidCodePoint;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalidCodePoint;
    len = need + 1;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Fast path over ASCII runs.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        if (decodeUtf8(text, i, len) == kInvalidCodePoint) return false;
        i += len;
    }
    return true;
}

bool isUnicodeSpace(char32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
            return true;
    }
    if (cp < 0x100 || cp == kInvalidCodePoint) return false;
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool isLetter(char32_t cp) {
    if (cp == kInvalidCodePoint) return false;
    return u_isalpha(static_cast<UChar32>(cp)) &&
           (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}

bool isDecimalDigit(char32_t cp) {
    if (cp == kInvalidCodePoint) return false;
    return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isPrintableForQuote(char32_t cp) {
    if (cp == ' ') return true;
    if (cp == kInvalidCodePoint) return false;
    uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

namespace {

bool isAsciiSpace(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool hasNonAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

}  // namespace

std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    if (!hasNonAscii(text)) {
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && isAsciiSpace(static_cast<unsigned char>(text[i]))) ++i;
            size_t start = i;
            while (i < text.size() && !isAsciiSpace(static_cast<unsigned char>(text[i]))) ++i;
            if (i > start) fields.push_back(text.substr(start, i - start));
        }
        return fields;
    }
    size_t i = 0;
    size_t start = std::string_view::npos;
    while (i < text.size()) {
        size_t len;
        char32_t cp = decodeUtf8(text, i, len);
        if (isUnicodeSpace(cp)) {
            if (start != std::string_view::npos) {
                fields.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) fields.push_back(text.substr(start));
    return fields;
}

std::string_view trimSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len;
        char32_t cp = decodeUtf8(text, begin, len);
        if (!isUnicodeSpace(cp)) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        size_t len;
        char32_t cp = decodeUtf8(text, start, len);
        if (start + len != end) {
            // Not a whole character ending here: a stray byte, which is no space.
            break;
        }
        if (!isUnicodeSpace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace brindle
