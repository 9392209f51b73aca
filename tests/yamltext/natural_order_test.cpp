#include "yamltext/natural_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace brindle::yaml {
namespace {

TEST(NaturalOrder, Strings) {
    const std::pair<const char*, const char*> before[] = {
        {"a2", "a10"}, {"A", "a"}, {"a_b", "ab"}, {"1a", "1_"}, {"a1", "a01"}, {"key", "key2"},
        {"a19", "a100"}, {"", "a"}, {"enabled", "name"}, {"port", "ratio"}, {"x9y", "x10y"},
        {"a-1", "a-2"}, {"b", "\xC3\xA9"},               // letters by code point
        {"a\xD9\xA1", "ab"},                              // Arabic-Indic digit: not a letter
        {"v1.9", "v1.10"}, {"file", "file.txt"},
        // Runs past 64 bits still compare as whole numbers.
        {"k9", "k18446744073709551621"}, {"k18446744073709551615", "k18446744073709551616"},
        {"k2000000000000000000000000000000000000000", "k10000000000000000000000000000000000000000"},
        {"n000000000000000000000000000009", "n18446744073709551621"},
        {"k11", "k1099999999999999999999"},  // both runs from 1 after the leading 1
    };
    for (auto [x, y] : before) {
        EXPECT_TRUE(naturalStringLess(x, y)) << x << " < " << y;
        EXPECT_FALSE(naturalStringLess(y, x)) << y << " !< " << x;
    }
    EXPECT_FALSE(naturalStringLess("same", "same"));
}

Value scalar(ValueKind k) {
    Value v;
    v.kind = k;
    return v;
}

TEST(NaturalOrder, KindsAndNumbers) {
    Value f = scalar(ValueKind::Bool), t = scalar(ValueKind::Bool);
    t.boolean = true;
    Value i0 = scalar(ValueKind::Int), i1 = scalar(ValueKind::Int), neg = scalar(ValueKind::Int);
    i1.integer = 1;
    neg.integer = -5;
    Value u = scalar(ValueKind::Uint);
    u.unsignedInteger = UINT64_MAX;
    Value half = scalar(ValueKind::Float), one = scalar(ValueKind::Float),
          nan = scalar(ValueKind::Float);
    half.floating = 0.5;
    one.floating = 1.0;
    nan.floating = std::nan("");
    Value null = scalar(ValueKind::Null), ts = scalar(ValueKind::Timestamp);
    Value s = scalar(ValueKind::String);
    s.text = "0";

    // Each comes strictly before the next.
    const std::vector<Value> order = {nan, neg, f, i0, half, t, i1, one, u, null, s, ts};
    for (size_t x = 0; x < order.size(); ++x)
        for (size_t y = 0; y < order.size(); ++y)
            EXPECT_EQ(naturalKeyLess(order[x], order[y]), x < y) << x << " vs " << y;
}

TEST(NaturalOrder, SortsEveryMappingStably) {
    auto str = [](const char* t) {
        Value v;
        v.kind = ValueKind::String;
        v.text = t;
        return v;
    };
    Value inner;
    inner.kind = ValueKind::Mapping;
    inner.entries = {{str("b10"), str("1")}, {str("b9"), str("2")}};
    Value seq;
    seq.kind = ValueKind::Sequence;
    seq.items = {inner};
    Value t1 = scalar(ValueKind::Timestamp), t2 = scalar(ValueKind::Timestamp);
    t1.timestamp.year = 2002;
    t2.timestamp.year = 2001;
    Value root;
    root.kind = ValueKind::Mapping;
    root.entries = {{t1, str("first")}, {str("z"), seq}, {t2, str("second")}, {str("a"), str("")}};
    sortKeysNaturally(root);
    ASSERT_EQ(root.entries.size(), 4u);
    EXPECT_EQ(root.entries[0].first.text, "a");
    EXPECT_EQ(root.entries[1].first.text, "z");
    EXPECT_EQ(root.entries[2].second.text, "first");  // timestamps keep their order
    EXPECT_EQ(root.entries[3].second.text, "second");
    EXPECT_EQ(root.entries[1].second.items[0].entries[0].first.text, "b9");
}

}  // namespace
}  // namespace brindle::yaml
