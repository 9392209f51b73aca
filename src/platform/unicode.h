// Unicode helpers: UTF-8 decoding and character properties (from ICU).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindle {

inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the UTF-8 sequence at text[pos]; len gets its byte length. An invalid or
// truncated sequence (overlong forms, surrogates, values past U+10FFFF included) gives
// kInvalidCodePoint with len 1.
char32_t decodeUtf8(std::string_view text, size_t pos, size_t& len);

// Appends the UTF-8 form of cp.
void appendUtf8(std::string& out, char32_t cp);

bool isValidUtf8(std::string_view text);

// White space: the ASCII six (tab, LF, VT, FF, CR, space), U+0085, U+00A0 and every other
// character with the Unicode White_Space property.
bool isUnicodeSpace(char32_t cp);
bool isLetter(char32_t cp);        // general category L
bool isDecimalDigit(char32_t cp);  // general category Nd
// Printable for quoting in messages: letters, marks, numbers, punctuation, symbols, U+0020.
bool isPrintableForQuote(char32_t cp);

// Splits at runs of white space; fields are never empty. A text of ASCII bytes only is
// split at the ASCII six; one that holds any other byte at every Unicode white space.
std::vector<std::string_view> splitFields(std::string_view text);

// Removes Unicode white space from both ends.
std::string_view trimSpace(std::string_view text);

}  // namespace brindle
