#include "yamltext/writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/unicode.h"
#include "yamltext/base64.h"
#include "yamltext/byte_scan.h"
#include "yamltext/characters.h"
#include "yamltext/resolve.h"
#include "yamltext/scalar_format.h"

namespace brindle::yaml {

namespace {

// Keys this long, or holding a line break, need the explicit "? " form.
constexpr size_t kLongKeyBytes = 129;
// Base64 of this many characters or more goes into a literal block, cut into lines this long.
constexpr size_t kBase64Line = 70;

// What the style rules ask of a text, gathered in one pass.
struct TextFacts {
    bool valid = true;
    bool lineFeed = false;
    bool otherBreak = false;      // carriage return, U+0085, U+2028, U+2029
    bool separatorBreak = false;  // U+2028, U+2029
    bool tab = false;
    bool nonPrintable = false;    // outside the printable set; tab not counted
    bool spaceBeforeBreak = false;
    bool breakBeforeSpace = false;
    bool colon = false;
    bool colonBeforeBlank = false;  // ":" followed by a space, a tab or the end
    bool hashAfterBlank = false;    // "#" after a space, a tab or a line break
};

// Byte classes for the scan. Blanks matter only next to certain characters, so they count
// as ordinary and those characters look at their neighbours: the tight loop then skips
// whole words and blanks at once.
enum ByteClass : unsigned char { Ordinary, LineFeed, Tab, Colon, Hash, Return, Control, High };

struct ByteTable {
    ByteClass cls[256];
    ByteTable() {
        for (int b = 0; b < 256; ++b)
            cls[b] = b < 0x20 || b == 0x7F ? Control : b >= 0x80 ? High : Ordinary;
        cls[static_cast<unsigned char>('\n')] = LineFeed;
        cls[static_cast<unsigned char>('\t')] = Tab;
        cls[static_cast<unsigned char>(':')] = Colon;
        cls[static_cast<unsigned char>('#')] = Hash;
        cls[static_cast<unsigned char>('\r')] = Return;
    }
};

// A text with a line feed is a literal block or double-quoted; the facts that decide
// between them are fewer, so colons, hashes, tabs, blanks and line feeds are not looked at
// one by one: the search stops only at a line feed after a space.
TextFacts scanMultiLine(std::string_view t) {
    TextFacts f;
    f.lineFeed = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
    size_t n = t.size();
    size_t i = 0;
    while (i < n) {
        i = findMultiLineSpecialByte(p, i, n);
        if (i >= n) break;
        unsigned char b = p[i];
        if (b == '\n') {
            f.spaceBeforeBreak = true;
        } else if (b < 0x80) {
            f.nonPrintable = true;  // the controls, carriage return and 0x7F
            f.otherBreak = f.otherBreak || b == '\r';
        } else {
            size_t len;
            char32_t cp = decodeUtf8(t, i, len);
            if (cp == kInvalidCodePoint) {
                f.valid = false;
                return f;
            }
            if (isBreak(cp)) {
                f.otherBreak = true;
                if (cp != kNextLine) f.separatorBreak = true;
                if (i > 0 && p[i - 1] == ' ') f.spaceBeforeBreak = true;
            }
            if (!isPrintable(cp)) f.nonPrintable = true;
            i += len;
            continue;
        }
        ++i;
    }
    return f;
}

TextFacts scanText(std::string_view t) {
    if (std::memchr(t.data(), '\n', t.size()) != nullptr) return scanMultiLine(t);
    static const ByteTable table;
    TextFacts f;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.data());
    size_t n = t.size();
    auto before = [&](size_t i) { return i > 0 ? p[i - 1] : 0; };
    auto after = [&](size_t end) { return end < n ? p[end] : 0; };
    // A line break spanning [i, end): blanks around it and a "#" right after it.
    auto lineBreak = [&](size_t i, size_t end) {
        if (before(i) == ' ') f.spaceBeforeBreak = true;
        if (after(end) == ' ') f.breakBeforeSpace = true;
        if (after(end) == '#') f.hashAfterBlank = true;
    };
    size_t i = 0;
    while (i < n) {
        i = findSpecialByte(p, i, n);
        if (i >= n) break;
        switch (table.cls[p[i]]) {
            case Ordinary: break;
            case LineFeed:
                f.lineFeed = true;
                lineBreak(i, i + 1);
                break;
            case Tab:
                f.tab = true;
                if (after(i + 1) == '#') f.hashAfterBlank = true;
                break;
            case Colon:
                f.colon = true;
                if (i + 1 == n || p[i + 1] == ' ' || p[i + 1] == '\t') f.colonBeforeBlank = true;
                break;
            case Hash:
                if (before(i) == ' ') f.hashAfterBlank = true;
                break;
            case Return:
                f.otherBreak = true;
                f.nonPrintable = true;
                lineBreak(i, i + 1);
                break;
            case Control:
                f.nonPrintable = true;
                break;
            case High: {
                size_t len;
                char32_t cp = decodeUtf8(t, i, len);
                if (cp == kInvalidCodePoint) {
                    f.valid = false;
                    return f;
                }
                if (isBreak(cp)) {
                    f.otherBreak = true;
                    if (cp == kNextLine)
                        f.nonPrintable = true;
                    else
                        f.separatorBreak = true;
                    lineBreak(i, i + len);
                } else if (!isPrintable(cp)) {
                    f.nonPrintable = true;
                }
                i += len;
                continue;
            }
        }
        ++i;
    }
    return f;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
bool isSexagesimal(std::string_view t) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !isDigit(t[i])) return false;
    ++i;
    while (i < n && (isDigit(t[i]) || t[i] == '_')) ++i;
    int groups = 0;
    while (i < n && t[i] == ':') {
        ++i;
        // One or two digits, the first of two at most 5.
        if (i + 1 < n && t[i] >= '0' && t[i] <= '5' && isDigit(t[i + 1])) {
            i += 2;
        } else if (i < n && isDigit(t[i])) {
            ++i;
        } else {
            return false;
        }
        ++groups;
    }
    if (groups == 0) return false;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && (isDigit(t[i]) || t[i] == '_')) ++i;
    }
    return i == n;
}

bool startsPlainIndicator(char c) {
    return std::strchr("#,[]{}&*!|>'%@`\"", c) != nullptr && c != '\0';
}

TextStyle styleOf(std::string_view t, const TextFacts& f) {
    if (!f.valid) return TextStyle::Binary;
    if (f.lineFeed) {
        // A literal block cannot hold trailing blanks on a line or characters that need
        // escapes, and the reader takes U+2028/U+2029 there as line breaks.
        if (t.back() == ' ' || f.spaceBeforeBreak || f.nonPrintable || f.separatorBreak)
            return TextStyle::DoubleQuoted;
        return TextStyle::Literal;
    }
    bool yesNo;
    if (resolvePlain(t).kind != PlainKind::String || yesNoWord(t, yesNo) ||
        (f.colon && isSexagesimal(t)))
        return TextStyle::DoubleQuoted;
    bool plain = true;
    char c0 = t[0];
    if (c0 == ' ' || t.back() == ' ' || f.otherBreak || f.tab || f.nonPrintable ||
        startsPlainIndicator(c0) || f.colonBeforeBlank || f.hashAfterBlank) {
        plain = false;
    } else if ((c0 == '-' || c0 == '?' || c0 == ':') &&
               (t.size() == 1 || t[1] == ' ' || t[1] == '\t')) {
        plain = false;
    } else if (t.substr(0, 3) == "---" || t.substr(0, 3) == "...") {
        plain = false;
    }
    if (plain) return TextStyle::Plain;
    if (f.tab || f.nonPrintable || f.spaceBeforeBreak || f.breakBeforeSpace)
        return TextStyle::DoubleQuoted;
    return TextStyle::SingleQuoted;
}

void appendHex(std::string& out, char prefix, char32_t c, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('\\');
    out.push_back(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(c >> shift) & 0xF]);
}

void appendDoubleQuoted(std::string& out, std::string_view t) {
    out.push_back('"');
    size_t i = 0, n = t.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(t[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t len = 1;
        char32_t c = b < 0x80 ? b : decodeUtf8(t, i, len);
        const char* esc = nullptr;
        switch (c) {
            case 0x00: esc = "\\0"; break;
            case 0x07: esc = "\\a"; break;
            case 0x08: esc = "\\b"; break;
            case 0x09: esc = "\\t"; break;
            case 0x0A: esc = "\\n"; break;
            case 0x0B: esc = "\\v"; break;
            case 0x0C: esc = "\\f"; break;
            case 0x0D: esc = "\\r"; break;
            case 0x1B: esc = "\\e"; break;
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case kNextLine: esc = "\\N"; break;
            case kLineSeparator: esc = "\\L"; break;
            case kParagraphSeparator: esc = "\\P"; break;
        }
        if (esc) {
            out += esc;
        } else if (!isPrintable(c)) {
            if (c <= 0xFF)
                appendHex(out, 'x', c, 2);
            else if (c <= 0xFFFF)
                appendHex(out, 'u', c, 4);
            else
                appendHex(out, 'U', c, 8);
        } else {
            out.append(t.data() + i, len);
        }
        i += len;
    }
    out.push_back('"');
}

// indent: column for the spaces that follow a U+2028/U+2029 inside the quotes, which the
// reader skips; they keep a following "---" or "..." off the first column.
void appendSingleQuoted(std::string& out, std::string_view t, int indent) {
    out.push_back('\'');
    size_t i = 0, n = t.size();
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(t[i]);
        if (b == '\'') {
            out += "''";
            ++i;
            continue;
        }
        if (b == 0xE2 && i + 2 < n && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(t[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(t[i + 2]) == 0xA9)) {
            out.append(t.data() + i, 3);
            out.append(static_cast<size_t>(indent), ' ');
            i += 3;
            continue;
        }
        out.push_back(static_cast<char>(b));
        ++i;
    }
    out.push_back('\'');
}


// Where a node goes, relative to the indicator just written ("key:", "-", "?", ":").
struct Place {
    int parent;     // column of the collection holding the node; -1 at the root
    int nested;     // column of a nested collection's keys or dashes
    int block;      // column of a literal block's content lines
    bool sameLine;  // a nested collection starts on the indicator's line
    int column;     // column just after the indicator; 0 at the root
};

int nextIndent(int c) { return 4 * ((c + 4) / 4); }

// Lines of a literal block (its header written already) at the content column.
void appendLiteralBody(std::string& out, std::string_view body, int column) {
    size_t pos = 0, n = body.size();
    while (pos < n) {
        const void* hit = std::memchr(body.data() + pos, '\n', n - pos);
        size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - body.data()) : n;
        if (end > pos) {
            out.append(static_cast<size_t>(column), ' ');
            out.append(body.data() + pos, end - pos);
        }
        out.push_back('\n');
        pos = end + 1;
    }
}

// "|", the indicators the text needs, and the line feed ending the header line.
void appendLiteralHeader(std::string& out, std::string_view t, const Place& at) {
    out.push_back('|');
    // The indicator tells the content's offset from the holding collection; the reader
    // needs it when the first line starts with a blank, a tab or is empty.
    if (t[0] == ' ' || t[0] == '\n' || t[0] == '\t') {
        int offset = at.block - (at.parent < 0 ? 0 : at.parent);
        out.push_back(static_cast<char>('0' + offset));
    }
    size_t n = t.size();
    if (t[n - 1] != '\n')
        out.push_back('-');
    else if (n == 1 || t[n - 2] == '\n')
        out.push_back('+');
    out.push_back('\n');
}

// The header line has its own line feed and every line break of the text is written, a
// leading one as an empty line, so a text that begins with line breaks reads back whole.
void appendLiteral(std::string& out, std::string_view t, const Place& at) {
    appendLiteralHeader(out, t, at);
    appendLiteralBody(out, t, at.block);
}

#ifdef BRINDLE_TEST_SEAMS
bool literalFastPath = true;
#else
constexpr bool literalFastPath = true;
#endif
constexpr char kBlanks[17] = "                ";

// A literal block written while the text is checked, so plain configuration text is read
// once rather than once for its style and once for its lines. Writes what appendLiteral
// writes when chooseTextStyle would pick a literal block; otherwise returns false with out
// as it was.
bool appendLiteralChecked(std::string& out, std::string_view t, const Place& at) {
    if (t.empty() || t.back() == ' ' || std::memchr(t.data(), '\n', t.size()) == nullptr)
        return false;
    const size_t start = out.size();
    appendLiteralHeader(out, t, at);
    const std::string_view body = t;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const size_t n = body.size(), indent = static_cast<size_t>(at.block);
    size_t w = out.size();
    // The room is made once and the lines written into it: configuration text has short
    // lines, and two appends a line cost more than the bytes. Room for lines of 16 bytes on
    // average (the fill itself is always written over); more is made when they are shorter.
    out.append(n + 65 + (n / 16 + 1) * indent, ' ');
    // Lines are copied as their line feeds come up in each window of 64 bytes; a byte of
    // 0x80 or above starts a code point that is checked, its other bytes passed over.
    size_t pos = 0, skipTo = 0;
    auto copyLine = [&](size_t end) {
        size_t len = end - pos;
        // 64 bytes of room past the line, so a line of up to 64 bytes is copied by one move
        // of fixed size (moves sized to each line cost a mispredicted branch a line). The
        // bytes it writes past the line are written over by what follows, indentation too.
        if (out.size() - w < indent + len + 65) out.append(out.size() / 2 + indent + len + 65, ' ');
        if (len > 0) {
            char* to = out.data() + w;
            if (indent <= 16)
                std::memcpy(to, kBlanks, 16);
            else
                std::memset(to, ' ', indent);
            to += indent;
            if (len <= 64 && pos + 64 <= n)
                std::memcpy(to, p + pos, 64);
            else
                std::memcpy(to, p + pos, len);
            w += indent + len;
        }
        out[w++] = '\n';
        pos = end + 1;
    };
    for (size_t base = 0; base < n; base += 64) {
        uint64_t stops = literalStops(p + base, std::min<size_t>(n - base, 64));
        for (; stops != 0; stops &= stops - 1) {
            size_t i = base + static_cast<size_t>(std::countr_zero(stops));
            if (i < skipTo) continue;
            if (p[i] == '\n') {
                if (i > 0 && p[i - 1] == ' ') {  // a blank before a line feed would be lost
                    out.resize(start);
                    return false;
                }
                copyLine(i);
                continue;
            }
            // Controls and 0x7F need escapes; so do code points outside the printable set,
            // and other line breaks would read back as line feeds.
            size_t len = 1;
            char32_t cp = p[i] < 0x80 ? kInvalidCodePoint : decodeUtf8(body, i, len);
            if (cp == kInvalidCodePoint || isBreak(cp) || !isPrintable(cp)) {
                out.resize(start);
                return false;
            }
            skipTo = i + len;
        }
    }
    if (pos < n) copyLine(n);  // the last line, without a line feed
    out.resize(w);
    return true;
}

void appendBinary(std::string& out, std::string_view bytes, const Place& at) {
    if (base64Length(bytes.size()) < kBase64Line) {
        out += "!!binary ";
        appendBase64(out, bytes);
        out.push_back('\n');
        return;
    }
    std::string b64;
    b64.reserve(base64Length(bytes.size()));
    appendBase64(b64, bytes);
    out += "!!binary |\n";
    for (size_t pos = 0; pos < b64.size(); pos += kBase64Line) {
        out.append(static_cast<size_t>(at.block), ' ');
        out.append(b64, pos, kBase64Line);
        out.push_back('\n');
    }
}

bool isCollection(const Value& v) {
    return v.kind == ValueKind::Sequence || v.kind == ValueKind::Mapping;
}

bool isText(const Value& v) { return v.kind == ValueKind::String || v.kind == ValueKind::Binary; }

// A one-line scalar form (no line feed appended); false for texts that need a block.
void appendInlineScalar(std::string& out, const Value& v, TextStyle style, int indent) {
    switch (v.kind) {
        case ValueKind::Null: out += "null"; return;
        case ValueKind::Bool: out += v.boolean ? "true" : "false"; return;
        case ValueKind::Int: out += std::to_string(v.integer); return;
        case ValueKind::Uint: out += std::to_string(v.unsignedInteger); return;
        case ValueKind::Float: appendFloat(out, v.floating); return;
        case ValueKind::Timestamp: appendTimestamp(out, v.timestamp); return;
        default: break;
    }
    std::string_view t = textOf(v);
    switch (style) {
        case TextStyle::Plain: out += t; return;
        case TextStyle::SingleQuoted: appendSingleQuoted(out, t, indent); return;
        case TextStyle::DoubleQuoted: appendDoubleQuoted(out, t); return;
        case TextStyle::Binary:
            out += "!!binary ";
            appendBase64(out, t);
            return;
        case TextStyle::Literal: return;  // never inline
    }
}

void appendNode(std::string& out, const Value& v, const Place& at, const Spill* spill);

// Between nodes the text may be handed on, so a large tree is never held whole as text.
void maybeSpill(std::string& out, const Spill* spill) {
    if (spill && out.size() >= spill->limit) spill->drain(out, spill->context);
}

void appendEntry(std::string& out, const Value& key, const Value& value, int c,
                 const Spill* spill) {
    bool simple = !isCollection(key);
    TextStyle style = TextStyle::Plain;
    if (simple && isText(key)) {
        std::string_view t = textOf(key);
        style = chooseTextStyle(t);
        if (t.size() >= kLongKeyBytes || style == TextStyle::Literal) {
            simple = false;
        } else if (style == TextStyle::Binary) {
            // A binary key long enough for a literal block cannot be a simple key.
            simple = base64Length(t.size()) < kBase64Line;
        } else {
            TextFacts f = scanText(t);
            simple = !f.lineFeed && !f.otherBreak;
        }
    }
    int inner = nextIndent(c);
    if (simple) {
        appendInlineScalar(out, key, style, c + 2);
        out.push_back(':');
        appendNode(out, value, Place{c, inner, inner, false, c + 1}, spill);
        return;
    }
    out.push_back('?');
    appendNode(out, key, Place{c, c + 2, c + 2, true, c + 1}, spill);
    out.append(static_cast<size_t>(c), ' ');
    out.push_back(':');
    appendNode(out, value, Place{c, inner, inner, true, c + 1}, spill);
}

void appendNode(std::string& out, const Value& v, const Place& at, const Spill* spill) {
    bool collection = isCollection(v);
    bool empty = v.kind == ValueKind::Sequence ? v.items.empty() : v.entries.empty();
    if (collection && !empty) {
        if (at.sameLine)
            out.append(static_cast<size_t>(at.nested - at.column), ' ');
        else
            out.push_back('\n'), out.append(static_cast<size_t>(at.nested), ' ');
        int c = at.nested;
        if (v.kind == ValueKind::Mapping) {
            for (size_t i = 0; i < v.entries.size(); ++i) {
                if (i > 0) out.append(static_cast<size_t>(c), ' ');
                appendEntry(out, v.entries[i].first, v.entries[i].second, c, spill);
                maybeSpill(out, spill);
            }
        } else {
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i > 0) out.append(static_cast<size_t>(c), ' ');
                out.push_back('-');
                appendNode(out, v.items[i], Place{c, c + 2, c + 2, true, c + 1}, spill);
                maybeSpill(out, spill);
            }
        }
        return;
    }
    if (at.column > 0) out.push_back(' ');
    if (collection) {
        out += v.kind == ValueKind::Sequence ? "[]\n" : "{}\n";
        return;
    }
    TextStyle style = TextStyle::Plain;
    if (isText(v)) {
        std::string_view t = textOf(v);
        if (literalFastPath && appendLiteralChecked(out, t, at)) return;
        style = chooseTextStyle(t);
        if (style == TextStyle::Literal) {
            appendLiteral(out, t, at);
            return;
        }
        if (style == TextStyle::Binary) {
            appendBinary(out, t, at);
            return;
        }
    }
    appendInlineScalar(out, v, style, at.block);
    out.push_back('\n');
}

}  // namespace

TextStyle chooseTextStyle(std::string_view text) {
    if (text.empty()) return TextStyle::DoubleQuoted;  // reads back as null otherwise
    return styleOf(text, scanText(text));
}

void appendYAML(std::string& out, const Value& root) {
    appendNode(out, root, Place{-1, 0, 4, true, 0}, nullptr);
}

void appendYAML(std::string& out, const Value& root, const Spill& spill) {
    appendNode(out, root, Place{-1, 0, 4, true, 0}, &spill);
}

void appendSequenceItem(std::string& out, const Value& item, int column) {
    out.append(static_cast<size_t>(column), ' ');
    out.push_back('-');
    appendNode(out, item, Place{column, column + 2, column + 2, true, column + 1}, nullptr);
}

#ifdef BRINDLE_TEST_SEAMS
void setLiteralFastPath(bool on) { literalFastPath = on; }
#endif

}  // namespace brindle::yaml
