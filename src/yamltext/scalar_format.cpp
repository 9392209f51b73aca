#include "yamltext/scalar_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace brindle::yaml {

void appendFloat(std::string& out, double v) {
    if (std::isnan(v)) {
        out += ".nan";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? ".inf" : "-.inf";
        return;
    }
    // The scientific form of to_chars gives the shortest round-trip digits and the exponent;
    // the notation is then chosen from the exponent alone.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

    if (negative) out.push_back('-');
    if (exp < -4 || exp > 5) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        char ebuf[16];
        std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += ebuf;
        return;
    }
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
        return;
    }
    size_t whole = static_cast<size_t>(point);
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        return;
    }
    out.append(digits, 0, whole);
    out.push_back('.');
    out.append(digits, whole);
}

void appendTimestamp(std::string& out, const Timestamp& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    out += buf;
    if (t.nanos != 0) {
        std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
        std::string_view frac(buf);
        while (frac.back() == '0') frac.remove_suffix(1);
        out += frac;
    }
    if (t.offsetMinutes == 0) {
        out.push_back('Z');
        return;
    }
    int off = std::abs(t.offsetMinutes);
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60,
                  off % 60);
    out += buf;
}

}  // namespace brindle::yaml
