#include "yamltext/resolve.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace brindle::yaml {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of 1 or 2 decimal digits at t[pos]; false when there is none.
bool readSmallNumber(std::string_view t, size_t& pos, int& out) {
    if (pos >= t.size() || !isDigit(t[pos])) return false;
    out = t[pos++] - '0';
    if (pos < t.size() && isDigit(t[pos])) out = out * 10 + (t[pos++] - '0');
    return true;
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// hh:mm:ss with an optional fraction after "." or ",", starting at pos.
bool readTime(std::string_view t, size_t& pos, Timestamp& ts) {
    if (!readSmallNumber(t, pos, ts.hour) || pos >= t.size() || t[pos++] != ':') return false;
    if (!readSmallNumber(t, pos, ts.minute) || pos >= t.size() || t[pos++] != ':') return false;
    if (!readSmallNumber(t, pos, ts.second)) return false;
    if (ts.hour > 23 || ts.minute > 59 || ts.second > 59) return false;
    if (pos + 1 < t.size() && (t[pos] == '.' || t[pos] == ',') && isDigit(t[pos + 1])) {
        ++pos;
        int kept = 0;
        int nanos = 0;
        // Digits past the ninth are read but dropped: the value is kept to nanoseconds.
        for (; pos < t.size() && isDigit(t[pos]); ++pos) {
            if (kept < 9) {
                nanos = nanos * 10 + (t[pos] - '0');
                ++kept;
            }
        }
        for (; kept < 9; ++kept) nanos *= 10;
        ts.nanos = nanos;
    }
    return true;
}

// "Z" or a signed hh:mm offset, ending the text.
bool readZone(std::string_view t, size_t pos, Timestamp& ts) {
    if (pos >= t.size()) return false;
    if (t[pos] == 'Z') return pos + 1 == t.size();
    if (t[pos] != '+' && t[pos] != '-') return false;
    if (t.size() - pos != 6) return false;
    std::string_view z = t.substr(pos + 1);
    if (!isDigit(z[0]) || !isDigit(z[1]) || z[2] != ':' || !isDigit(z[3]) || !isDigit(z[4]))
        return false;
    int h = (z[0] - '0') * 10 + (z[1] - '0');
    int m = (z[3] - '0') * 10 + (z[4] - '0');
    if (h > 24 || m > 59) return false;
    ts.offsetMinutes = (t[pos] == '-' ? -1 : 1) * (h * 60 + m);
    return true;
}

bool parseTimestamp(std::string_view t, Timestamp& ts) {
    if (t.size() < 8) return false;
    for (int i = 0; i < 4; ++i)
        if (!isDigit(t[i])) return false;
    if (t[4] != '-') return false;
    ts = Timestamp{};
    ts.year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    size_t pos = 5;
    if (!readSmallNumber(t, pos, ts.month) || pos >= t.size() || t[pos++] != '-') return false;
    if (!readSmallNumber(t, pos, ts.day)) return false;
    if (ts.month < 1 || ts.month > 12 || ts.day < 1 || ts.day > daysInMonth(ts.year, ts.month))
        return false;
    if (pos == t.size()) return true;
    char sep = t[pos++];
    if (sep == 'T' || sep == 't') return readTime(t, pos, ts) && readZone(t, pos, ts);
    if (sep == ' ') return readTime(t, pos, ts) && pos == t.size();
    return false;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits in base; false on an empty run, a bad digit or a value past 2^64-1.
bool parseMagnitude(std::string_view digits, unsigned base, uint64_t& out) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
        unsigned d = static_cast<unsigned>(digitValue(c));
        if (d >= base) return false;
        if (v > (UINT64_MAX - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

// s has its underscores removed already.
bool parseInteger(std::string_view s, PlainValue& pv) {
    bool negative = false, signedText = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        signedText = true;
        s.remove_prefix(1);
    }
    uint64_t mag = 0;
    bool ok;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        ok = parseMagnitude(s.substr(2), 16, mag);
    else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O'))
        ok = parseMagnitude(s.substr(2), 8, mag);
    else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B'))
        ok = parseMagnitude(s.substr(2), 2, mag);
    else if (s.size() >= 2 && s[0] == '0')
        ok = parseMagnitude(s.substr(1), 8, mag);
    else
        ok = parseMagnitude(s, 10, mag);
    if (!ok) return false;
    if (negative) {
        if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        pv.kind = PlainKind::Int;
        pv.integer = mag == static_cast<uint64_t>(INT64_MAX) + 1
                         ? INT64_MIN
                         : -static_cast<int64_t>(mag);
        return true;
    }
    if (mag <= static_cast<uint64_t>(INT64_MAX)) {
        pv.kind = PlainKind::Int;
        pv.integer = static_cast<int64_t>(mag);
        return true;
    }
    if (signedText) return false;
    pv.kind = PlainKind::Uint;
    pv.unsignedInteger = mag;
    return true;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool matchesFloatPattern(std::string_view s) {
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i < n && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == start) return false;
    } else {
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == start) return false;
        if (i < n && s[i] == '.') {
            ++i;
            while (i < n && isDigit(s[i])) ++i;
        }
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t start = i;
        while (i < n && isDigit(s[i])) ++i;
        if (i == start) return false;
    }
    return i == n;
}

// A text that matches the float pattern; false when it overflows a double.
bool parseFloatText(std::string_view s, double& out) {
    std::string copy(s);  // strtod needs a terminator
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || std::isinf(v)) return false;
    out = v;
    return true;
}

}  // namespace

bool isNullWord(std::string_view t) {
    return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

bool trueFalseWord(std::string_view v, bool& out) {
    if (v == "true" || v == "True" || v == "TRUE") return out = true, true;
    if (v == "false" || v == "False" || v == "FALSE") return out = false, true;
    return false;
}

bool yesNoWord(std::string_view v, bool& out) {
    if (v.size() > 3) return false;
    if (v == "y" || v == "Y" || v == "yes" || v == "Yes" || v == "YES" || v == "on" || v == "On" ||
        v == "ON") {
        out = true;
        return true;
    }
    if (v == "n" || v == "N" || v == "no" || v == "No" || v == "NO" || v == "off" || v == "Off" ||
        v == "OFF") {
        out = false;
        return true;
    }
    return false;
}

PlainValue resolvePlain(std::string_view text) {
    PlainValue pv;
    if (text.empty()) {
        pv.kind = PlainKind::Null;
        return pv;
    }
    char c = text[0];
    // Only these first characters can start anything but a text: a quick exit for most texts.
    switch (c) {
        case '~': case 'n': case 'N':
            if (isNullWord(text)) pv.kind = PlainKind::Null;
            return pv;
        case 't': case 'T': case 'f': case 'F':
            if (trueFalseWord(text, pv.boolean)) pv.kind = PlainKind::Bool;
            return pv;
        case '.': {
            if (text == ".nan" || text == ".NaN" || text == ".NAN") {
                pv.kind = PlainKind::Float;
                pv.floating = std::nan("");
                return pv;
            }
            if (text == ".inf" || text == ".Inf" || text == ".INF") {
                pv.kind = PlainKind::Float;
                pv.floating = HUGE_VAL;
                return pv;
            }
            double v;
            if (matchesFloatPattern(text) && parseFloatText(text, v)) {
                pv.kind = PlainKind::Float;
                pv.floating = v;
            }
            return pv;
        }
        case '+': case '-':
            if (text.size() == 5 && text[1] == '.') {
                std::string_view rest = text.substr(1);
                if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
                    pv.kind = PlainKind::Float;
                    pv.floating = c == '-' ? -HUGE_VAL : HUGE_VAL;
                    return pv;
                }
            }
            break;
        default:
            if (!isDigit(c)) return pv;
    }
    Timestamp ts;
    if (isDigit(c) && parseTimestamp(text, ts)) {
        pv.kind = PlainKind::Timestamp;
        pv.timestamp = ts;
        return pv;
    }
    std::string plain;
    plain.reserve(text.size());
    for (char ch : text)
        if (ch != '_') plain.push_back(ch);
    if (parseInteger(plain, pv)) return pv;
    double v;
    if (matchesFloatPattern(plain) && parseFloatText(plain, v)) {
        pv.kind = PlainKind::Float;
        pv.floating = v;
    }
    return pv;
}

const char* shortTag(PlainKind kind) {
    switch (kind) {
        case PlainKind::Null: return "!!null";
        case PlainKind::Bool: return "!!bool";
        case PlainKind::Int:
        case PlainKind::Uint: return "!!int";
        case PlainKind::Float: return "!!float";
        case PlainKind::Timestamp: return "!!timestamp";
        case PlainKind::String: return "!!str";
    }
    return "!!str";
}

}  // namespace brindle::yaml
