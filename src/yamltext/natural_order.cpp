#include "yamltext/natural_order.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/unicode.h"

namespace brindle::yaml {

namespace {

// Rank of a key kind where kinds alone decide; collections, never keys of real files,
// go last.
int kindRank(ValueKind k) {
    switch (k) {
        case ValueKind::Bool: return 0;
        case ValueKind::Int: return 1;
        case ValueKind::Uint: return 2;
        case ValueKind::Float: return 3;
        case ValueKind::Null: return 4;
        case ValueKind::String:
        case ValueKind::Binary: return 5;
        case ValueKind::Timestamp: return 6;
        case ValueKind::Sequence: return 7;
        case ValueKind::Mapping: return 8;
    }
    return 9;
}

bool isNumeric(ValueKind k) {
    return k == ValueKind::Bool || k == ValueKind::Int || k == ValueKind::Uint ||
           k == ValueKind::Float;
}

// long double holds every int64, uint64 and double exactly, so mixed kinds compare right.
long double numericValue(const Value& v) {
    switch (v.kind) {
        case ValueKind::Bool: return v.boolean ? 1 : 0;
        case ValueKind::Int: return static_cast<long double>(v.integer);
        case ValueKind::Uint: return static_cast<long double>(v.unsignedInteger);
        default: return static_cast<long double>(v.floating);
    }
}

bool isText(ValueKind k) { return k == ValueKind::String || k == ValueKind::Binary; }

// Code points; bytes that are not UTF-8 count as U+FFFD.
std::vector<char32_t> codePoints(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len;
        char32_t c = decodeUtf8(s, i, len);
        out.push_back(c == kInvalidCodePoint ? 0xFFFD : c);
        i += len;
    }
    return out;
}

bool digit(char32_t c) { return isDecimalDigit(c); }
bool letter(char32_t c) { return isLetter(c); }

}  // namespace

bool naturalStringLess(std::string_view sa, std::string_view sb) {
    std::vector<char32_t> a = codePoints(sa), b = codePoints(sb);
    bool prefixEndsInDigit = false;
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char32_t p = a[i], q = b[i];
        if (p == q) {
            prefixEndsInDigit = digit(p);
            continue;
        }
        bool pl = letter(p), ql = letter(q);
        if (pl && ql) return p < q;
        if (pl || ql) return prefixEndsInDigit ? pl : ql;
        // Neither is a letter: compare the digit runs that start here as numbers. When the
        // run continues a number with a non-zero digit before it, both sides start from 1,
        // so a zero there still weighs as a digit (a19 before a100).
        uint64_t an = 0, bn = 0;  // wrapping on very long runs is harmless: order only
        if (p == '0' || q == '0') {
            for (size_t j = i; j-- > 0 && digit(a[j]);) {
                if (a[j] != '0') {
                    an = bn = 1;
                    break;
                }
            }
        }
        size_t ai = i, bi = i;
        for (; ai < a.size() && digit(a[ai]); ++ai) an = an * 10 + (a[ai] - 48);
        for (; bi < b.size() && digit(b[bi]); ++bi) bn = bn * 10 + (b[bi] - 48);
        if (an != bn) return an < bn;
        if (ai != bi) return ai < bi;
        return p < q;
    }
    return a.size() < b.size();
}

bool naturalKeyLess(const Value& a, const Value& b) {
    if (isNumeric(a.kind) && isNumeric(b.kind)) {
        long double x = numericValue(a), y = numericValue(b);
        // NaN sorts before every other number so the order stays strict and weak.
        bool xn = std::isnan(x), yn = std::isnan(y);
        if (xn != yn) return xn;
        if (!xn && x != y) return x < y;
        return kindRank(a.kind) < kindRank(b.kind);
    }
    if (isText(a.kind) && isText(b.kind)) return naturalStringLess(textOf(a), textOf(b));
    return kindRank(a.kind) < kindRank(b.kind);
}

void sortKeysNaturally(Value& tree) {
    // An explicit stack: trees read from files can nest deeply.
    std::vector<Value*> todo{&tree};
    while (!todo.empty()) {
        Value* v = todo.back();
        todo.pop_back();
        if (v->kind == ValueKind::Mapping) {
            std::stable_sort(v->entries.begin(), v->entries.end(),
                             [](const auto& x, const auto& y) {
                                 return naturalKeyLess(x.first, y.first);
                             });
            for (auto& [k, val] : v->entries) {
                todo.push_back(&k);
                todo.push_back(&val);
            }
        } else if (v->kind == ValueKind::Sequence) {
            for (auto& item : v->items) todo.push_back(&item);
        }
    }
}

}  // namespace brindle::yaml
