#include "yamltext/duplicate_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brindle::yaml {
namespace {

// Keys are numbers; negative ones equal no key, as NaN or a collection key would.
struct NumberKeys {
    using Key = int;
    using Print = int;
    using Hash = std::hash<int>;
    static bool same(int a, int b) { return a >= 0 && a == b; }
    static bool print(int k, int& out) {
        out = k;
        return k >= 0;
    }
};

// The earliest earlier equal key by a plain scan, or npos.
size_t plainFind(const std::vector<int>& keys) {
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        if (keys[i] >= 0 && keys[i] == keys.back()) return i;
    return std::string::npos;
}

TEST(EarlierKeys, SameAnswerAsAPlainScanOnBothSidesOfTheCutOff) {
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        const int distinct = 1 + round % 60;
        const size_t count = round % (3 * kScannedKeys);
        const bool dropRepeats = round % 2 == 0;  // as the generic decode does; the reader keeps them
        std::uniform_int_distribution<int> pick(-2, distinct);
        EarlierKeys<NumberKeys> finder(round % 3 ? count : 0);
        std::vector<int> keys;
        for (size_t n = 0; n < count; ++n) {
            keys.push_back(pick(rng));
            size_t want = plainFind(keys);
            size_t got = finder.find(keys.size() - 1, [&keys](size_t i) -> const int& { return keys[i]; });
            ASSERT_EQ(got, want) << "round " << round << ", key " << n;
            if (got != std::string::npos && dropRepeats) keys.pop_back();
        }
    }
}

}  // namespace
}  // namespace brindle::yaml
