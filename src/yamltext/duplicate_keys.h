// Finding the earlier key of a mapping that a new key repeats: one rule, with one cut-off,
// for the written keys the decoders refuse to see twice and the typed keys of a generic
// tree whose equal values make one key.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace brindle::yaml {

// Up to this many earlier keys are compared one by one; past it the keys go through a hash,
// so a mapping of many keys stays linear.
inline constexpr size_t kScannedKeys = 16;

// The keys of one mapping, taken in order. Traits says when two keys are one:
//   using Key, Print, Hash;
//   static bool same(const Key&, const Key&);
//   static bool print(const Key&, Print&);  // false for a key equal to no key
// with equal prints exactly for the keys that are the same().
template <class Traits>
class EarlierKeys {
public:
    using Key = typename Traits::Key;
    using Print = typename Traits::Print;
    static constexpr size_t npos = std::string::npos;

    // expected: how many keys the mapping has, to size the hash once.
    explicit EarlierKeys(size_t expected = 0) : expected_(expected) {}

    // The place of the earliest of keyAt(0) .. keyAt(last - 1) that is the same as
    // keyAt(last), or npos. Each call takes the key after those of the calls before; a
    // caller that drops a key found to repeat gives the next key the same place.
    template <class KeyAt>
    size_t find(size_t last, KeyAt keyAt) {
        const Key& key = keyAt(last);
        if (!indexed_ && last <= kScannedKeys) {
            for (size_t i = 0; i < last; ++i) {
                if (Traits::same(keyAt(i), key)) return i;
            }
            return npos;
        }
        Print print{};
        if (!indexed_) {
            index_.reserve(expected_ > last ? expected_ : last + 1);
            for (size_t i = 0; i < last; ++i) {
                if (Traits::print(keyAt(i), print)) index_.emplace(std::move(print), i);
            }
            indexed_ = true;
        }
        if (!Traits::print(key, print)) return npos;
        auto [it, fresh] = index_.emplace(std::move(print), last);
        return fresh ? npos : it->second;
    }

private:
    std::unordered_map<Print, size_t, typename Traits::Hash> index_;
    size_t expected_;
    bool indexed_ = false;
};

}  // namespace brindle::yaml
