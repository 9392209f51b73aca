#include "yamltext/generic.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "yamltext/reader.h"

namespace brindle::yaml {
namespace {

// A compact typed rendering of a value tree, so expectations show kinds as well as texts.
std::string show(const Value& v) {
    switch (v.kind) {
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return v.boolean ? "bool:true" : "bool:false";
        case ValueKind::Int: return "int:" + std::to_string(v.integer);
        case ValueKind::Uint: return "uint:" + std::to_string(v.unsignedInteger);
        case ValueKind::Float: return "float:" + std::to_string(v.floating);
        case ValueKind::Timestamp: {
            const Timestamp& t = v.timestamp;
            return format("ts:%d-%d-%d %d:%d:%d.%d", t.year, t.month, t.day, t.hour, t.minute, t.second,
                          t.nanos) +
                   (t.offsetMinutes < 0 ? "" : "+") + std::to_string(t.offsetMinutes);
        }
        case ValueKind::String: return "str:" + quote(textOf(v));
        case ValueKind::Binary: return "bin:" + quote(textOf(v));
        case ValueKind::Sequence: {
            std::string s = "[";
            for (const Value& i : v.items) s += (s.size() > 1 ? ", " : "") + show(i);
            return s + "]";
        }
        case ValueKind::Mapping: {
            std::string s = "{";
            for (const auto& [k, val] : v.entries) s += (s.size() > 1 ? ", " : "") + show(k) + ": " + show(val);
            return s + "}";
        }
    }
    return "?";
}

// The decoded tree rendered, or "error: TEXT".
std::string decode(const std::string& text) {
    Document doc;
    if (Status err = parseFirstDocument(text, doc); !err.ok()) return "error: " + err.text();
    Value v;
    v.kind = ValueKind::String;  // must be replaced
    if (Status err = decodeGeneric(doc, v); !err.ok()) {
        EXPECT_EQ(v.kind, ValueKind::Null);
        return "error: " + err.text();
    }
    return show(v);
}

TEST(DecodeGeneric, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // No document, or a second one that is never read.
        {"", "null"},
        {"# only a comment\n\n", "null"},
        {"a: 1\n---\nb: 2\n", "{str:\"a\": int:1}"},
        // Plain scalars are typed; quoted and block ones stay strings. Key order is kept.
        {"# c\nport: 0x1F\nname: demo\nenabled: yes\nratio: 1.0\n",
         "{str:\"port\": int:31, str:\"name\": str:\"demo\", str:\"enabled\": str:\"yes\", "
         "str:\"ratio\": float:1.000000}"},
        {"[~, '', null, TRUE, 0644, 08, -12, 18446744073709551615, .inf, 1.4.0, \"123\", '0644']",
         "[null, str:\"\", null, bool:true, int:420, float:8.000000, int:-12, uint:18446744073709551615, "
         "float:inf, str:\"1.4.0\", str:\"123\", str:\"0644\"]"},
        {"[2001-12-14, 2001-12-14t21:59:43.10-05:00]",
         "[ts:2001-12-14 0:0:0.0+0, ts:2001-12-14 21:59:43.100000000-300]"},
        {"a: |\n  x\n  y\nb: >-\n  folded\n  text\n", "{str:\"a\": str:\"x\\ny\\n\", str:\"b\": str:\"folded text\"}"},
        {"{1: a, true: b, ~: c}", "{int:1: str:\"a\", bool:true: str:\"b\", null: str:\"c\"}"},
        // Tags type their scalar; unknown tags are dropped and the text kept as written.
        {"[!!str 12, !!float 3, !!float '2.5', !!int \"7\", !!bool yes, !!null ~, !!timestamp 2024-1-2]",
         "[str:\"12\", float:3.000000, float:2.500000, int:7, bool:true, null, ts:2024-1-2 0:0:0.0+0]"},
        {"[!custom 0644, ! true, !<tag:example.com,2000:x> 1]", "[str:\"0644\", str:\"true\", str:\"1\"]"},
        {"[!!binary aGVsbG8=, !!binary \"/w==\"]", "[bin:\"hello\", bin:\"\\xff\"]"},
        {"x: !!int abc", "error: yaml: unmarshal errors:\n  line 1: cannot decode !!str `abc` as a !!int"},
        {"x: !!binary '!!'", "error: yaml: !!binary value contains invalid base64 data"},
        // Aliases are copies; merges add keys that are not there yet, earlier sources first.
        {"a: &x [1, {k: v}]\nb: *x", "{str:\"a\": [int:1, {str:\"k\": str:\"v\"}], str:\"b\": [int:1, {str:\"k\": str:\"v\"}]}"},
        {"b: &b {x: 1, y: 2}\no: &o {y: 3, z: 4}\nm:\n  <<: [*b, *o]\n  x: 9\n",
         "{str:\"b\": {str:\"x\": int:1, str:\"y\": int:2}, str:\"o\": {str:\"y\": int:3, str:\"z\": int:4}, "
         "str:\"m\": {str:\"x\": int:9, str:\"y\": int:2, str:\"z\": int:4}}"},
        {"n: &n {<<: {deep: 1, k: 0}, k: 1}\nm: {<<: [*n, {deep: 2, other: 3}]}",
         "{str:\"n\": {str:\"k\": int:1, str:\"deep\": int:1}, "
         "str:\"m\": {str:\"k\": int:1, str:\"deep\": int:1, str:\"other\": int:3}}"},
        {"'<<': {a: 1}", "{str:\"<<\": {str:\"a\": int:1}}"},
        // Written repeats are errors; equal values written differently are one key, the later value winning.
        {"a: 1\n'a': 2\nb: 3\nb: 4\n",
         "error: yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1\n"
         "  line 4: mapping key \"b\" already defined at line 3"},
        {"1: a\n01: b\n0x1: c\n", "{int:1: str:\"c\"}"},
        {"m: {1: x}\nn: {<<: {a: 1, a: 2}}",
         "error: yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 2"},
        {"? [a]\n: 1\n? [a]\n: 2\n", "{[str:\"a\"]: int:1, [str:\"a\"]: int:2}"},
        {".nan: 1\n.NaN: 2\n", "{float:nan: int:1, float:nan: int:2}"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decode(text), want) << "input:\n" << text;
}

TEST(DecodeGeneric, EqualKeysInALargeMapping) {
    // Past a few keys the lookup goes through a hash; the outcome must not change.
    std::string text, want = "{";
    for (int i = 0; i < 20; ++i) {
        text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
        want += "str:\"k" + std::to_string(i) + "\": int:" + std::to_string(i) + ", ";
    }
    EXPECT_EQ(decode(text + "0x10: a\n16: b\n"), want + "int:16: str:\"b\"}");
    EXPECT_EQ(decode(text + "\"k3\": 5\n"),
              "error: yaml: unmarshal errors:\n  line 21: mapping key \"k3\" already defined at line 4");
}

TEST(DecodeGeneric, AliasLimits) {
    std::string laughs = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) laughs += (j ? ", *l" : "*l") + std::to_string(i - 1);
        laughs += "]\n";
    }
    EXPECT_EQ(decode(laughs), "error: yaml: document contains excessive aliasing");

    // Copies of copies can nest deeper than any written tree; the depth limit holds for them
    // (the line named is that of the copied node).
    std::string deep = "a: &a " + std::string(6000, '[') + std::string(6000, ']') + "\n";
    deep += "b: " + std::string(6000, '[') + "*a" + std::string(6000, ']') + "\n";
    EXPECT_EQ(decode(deep), "error: yaml: line 1: exceeded max depth of 10000");
}

}  // namespace
}  // namespace brindle::yaml
