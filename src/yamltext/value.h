// A generic YAML tree of typed values: what the re-encoding reads and what the writer writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yamltext/resolve.h"

namespace brindle::yaml {

enum class ValueKind { Null, Bool, Int, Uint, Float, Timestamp, String, Binary, Sequence, Mapping };

struct Value {
    ValueKind kind = ValueKind::Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double floating = 0;
    Timestamp timestamp;
    std::string text;                              // String: the text; Binary: the raw bytes
    std::vector<Value> items;                      // Sequence
    std::vector<std::pair<Value, Value>> entries;  // Mapping, keys in order
    // String or Binary whose bytes live elsewhere, so a large record is written without
    // copying its texts; when isBorrowed is set, `borrowed` is the text and `text` is unused.
    std::string_view borrowed;
    bool isBorrowed = false;

    // Declared here and defaulted below the struct: clang 14 with libstdc++ 12 rejects the
    // recursive entry type when these stay implicit (the fuzz builds use that compiler).
    Value();
    ~Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
};

inline Value::Value() = default;
inline Value::~Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;

// The bytes of a String or Binary value, borrowed or owned.
inline std::string_view textOf(const Value& v) {
    return v.isBorrowed ? v.borrowed : std::string_view(v.text);
}

}  // namespace brindle::yaml
