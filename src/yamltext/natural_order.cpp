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

// The number a run of digits reads as: from `start`, each digit multiplies it by ten and
// adds the digit's code point minus 48. Kept in 32-bit limbs, lowest first and no zero limb
// on top, so runs of any length compare exactly.
std::vector<uint32_t> runValue(const char32_t* from, const char32_t* to, uint64_t start) {
    std::vector<uint32_t> limbs;
    if (start != 0) limbs.push_back(static_cast<uint32_t>(start));
    for (; from != to; ++from) {
        uint64_t carry = *from - 48;
        for (uint32_t& limb : limbs) {
            uint64_t v = uint64_t{limb} * 10 + carry;
            limb = static_cast<uint32_t>(v);
            carry = v >> 32;
        }
        if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
    }
    return limbs;
}

// -1, 0 or 1 as the run [a, aEnd) reads as a number below, equal to or above [b, bEnd).
int compareRuns(const char32_t* a, const char32_t* aEnd, const char32_t* b, const char32_t* bEnd,
                uint64_t start) {
    // Runs short enough not to overflow 64 bits, the usual case, need no limbs.
    auto small = [start](const char32_t* from, const char32_t* to, uint64_t& out) {
        uint64_t v = start;
        for (; from != to; ++from) {
            if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, *from - 48, &v))
                return false;
        }
        out = v;
        return true;
    };
    uint64_t x, y;
    if (small(a, aEnd, x) && small(b, bEnd, y)) return x < y ? -1 : x > y ? 1 : 0;
    std::vector<uint32_t> bx = runValue(a, aEnd, start), by = runValue(b, bEnd, start);
    if (bx.size() != by.size()) return bx.size() < by.size() ? -1 : 1;
    for (size_t k = bx.size(); k-- > 0;) {
        if (bx[k] != by[k]) return bx[k] < by[k] ? -1 : 1;
    }
    return 0;
}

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
        // Neither is a letter: compare the digit runs that start here as numbers, however
        // long. When the run continues a number with a non-zero digit before it, both sides
        // start from 1, so a zero there still weighs as a digit (a19 before a100).
        uint64_t start = 0;
        if (p == '0' || q == '0') {
            for (size_t j = i; j-- > 0 && digit(a[j]);) {
                if (a[j] != '0') {
                    start = 1;
                    break;
                }
            }
        }
        size_t ai = i, bi = i;
        while (ai < a.size() && digit(a[ai])) ++ai;
        while (bi < b.size() && digit(b[bi])) ++bi;
        int order = compareRuns(a.data() + i, a.data() + ai, b.data() + i, b.data() + bi, start);
        if (order != 0) return order < 0;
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
