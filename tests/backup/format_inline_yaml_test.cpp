#include "support.h"
#include "backup/format_inline_yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "yamltext/natural_order.h"
#include "yamltext/value.h"
#include "yamltext/writer.h"

namespace brindle {
namespace {

std::string format(std::string_view in) {
    std::string out;
    Status s = formatInlineYAML(in, out);
    EXPECT_TRUE(succeeded(s)) << "\ninput: " << in;
    return out;
}

std::string formatError(std::string_view in) {
    std::string out;
    Status s = formatInlineYAML(in, out);
    return !s.ok() ? s.text() : "(no error)";
}

TEST(FormatInlineYAML, ConfFileExample) {
    EXPECT_EQ(format("# settings of the demo service\n"
                     "port: 0x1F   # hex\n"
                     "name: demo\n"
                     "enabled: yes\n"
                     "ratio: 1.0\n"),
              "enabled: \"yes\"\n"
              "name: demo\n"
              "port: 31\n"
              "ratio: 1\n");
    EXPECT_EQ(format("mode: 0644\n"), "mode: 420\n");
}

TEST(FormatInlineYAML, NoDocumentAndFirstDocumentOnly) {
    EXPECT_EQ(format(""), "null\n");
    EXPECT_EQ(format("\n\n  \n"), "null\n");
    EXPECT_EQ(format("# only a comment\n"), "null\n");
    EXPECT_EQ(format("a: 1\n---\nb: 2\n"), "a: 1\n");
    EXPECT_EQ(format("--- x\n...\n--- y\n"), "x\n");
}

struct Case {
    const char* in;
    const char* out;
};

TEST(FormatInlineYAML, CanonicalScalars) {
    const Case cases[] = {
        {"v:", "v: null\n"}, {"v: ~", "v: null\n"}, {"v: Null", "v: null\n"},
        {"v: True", "v: true\n"}, {"v: FALSE", "v: false\n"},
        {"v: .NaN", "v: .nan\n"}, {"v: +.Inf", "v: .inf\n"}, {"v: -.INF", "v: -.inf\n"},
        {"v: 2001-12-14", "v: 2001-12-14T00:00:00Z\n"},
        {"v: 2001-12-14t21:59:43.10-05:00", "v: 2001-12-14T21:59:43.1-05:00\n"},
        {"v: 2001-12-14 21:59:43.10", "v: 2001-12-14T21:59:43.1Z\n"},
        {"v: 2001-1-2T3:04:05,123456789123+00:00", "v: 2001-01-02T03:04:05.123456789Z\n"},
        {"v: 0x1F", "v: 31\n"}, {"v: 1_000", "v: 1000\n"}, {"v: +12", "v: 12\n"},
        {"v: -0o17", "v: -15\n"}, {"v: 0b101", "v: 5\n"}, {"v: 08", "v: 8\n"},
        {"v: 18446744073709551615", "v: 18446744073709551615\n"},
        {"v: 1e3", "v: 1000\n"}, {"v: 123456789.0", "v: 1.23456789e+08\n"},
        {"v: 0.00001", "v: 1e-05\n"}, {"v: 2.50", "v: 2.5\n"}, {"v: .5", "v: 0.5\n"},
        {"v: 1.4.0", "v: 1.4.0\n"}, {"v: 2024-02-30", "v: 2024-02-30\n"},
        // Quoted and block scalars stay strings, so texts that look typed get quotes.
        {"v: '123'", "v: \"123\"\n"}, {"v: \"yes\"", "v: \"yes\"\n"}, {"v: on", "v: \"on\"\n"},
        {"v: 1:30", "v: \"1:30\"\n"}, {"v: |\n  text\n  more\n", "v: |\n    text\n    more\n"},
        {"v: >\n  folded\n  line\n", "v: |\n    folded line\n"},
        // Tags.
        {"v: !!str 12", "v: \"12\"\n"}, {"v: !!float 1", "v: 1\n"}, {"v: !custom x", "v: x\n"},
        {"v: !custom 12", "v: \"12\"\n"}, {"v: !!binary aGVsbG8=", "v: hello\n"},
        {"v: !!binary /w==", "v: !!binary /w==\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.in), c.out) << c.in;

    // 52 bytes that are not UTF-8: 72 base64 characters, cut after 70.
    std::string b64 = std::string(69, '/') + "w==";
    EXPECT_EQ(format("v: !!binary |\n  " + b64.substr(0, 30) + "\n  " + b64.substr(30) + "\n"),
              "v: !!binary |\n    " + b64.substr(0, 70) + "\n    ==\n");
}

TEST(FormatInlineYAML, StructureAliasesAndMerges) {
    EXPECT_EQ(format("z: {b: [1, {q: 2, p: 1}], a: []}\na10: {}\na2: x\n"),
              "a2: x\n"
              "a10: {}\n"
              "z:\n"
              "    a: []\n"
              "    b:\n"
              "        - 1\n"
              "        - p: 1\n"
              "          q: 2\n");
    EXPECT_EQ(format("a: &x [1, 2]\nb: *x\n"), "a:\n    - 1\n    - 2\nb:\n    - 1\n    - 2\n");
    // Own keys win over merged ones, earlier merged mappings over later ones.
    EXPECT_EQ(format("one: &o {p: 1, q: 1}\n"
                     "two: &t {q: 2, r: 2}\n"
                     "m:\n  <<: [*o, *t]\n  p: 0\n"),
              "m:\n    p: 0\n    q: 1\n    r: 2\n"
              "one:\n    p: 1\n    q: 1\n"
              "two:\n    q: 2\n    r: 2\n");
    // Keys of every kind in natural order.
    EXPECT_EQ(format("b: s\n2001-01-01: t\n~: k\n1.5: f\n2: i\ntrue: b\n0: z\n"),
              "0: z\ntrue: b\n1.5: f\n2: i\nnull: k\nb: s\n2001-01-01T00:00:00Z: t\n");
}

TEST(FormatInlineYAML, Errors) {
    EXPECT_EQ(formatError("a: 1\nb: 2\na: 3\n"),
              "yaml: unmarshal errors:\n  line 3: mapping key \"a\" already defined at line 1");
    EXPECT_EQ(formatError("a: 1\n'a': 2\n"),
              "yaml: unmarshal errors:\n  line 2: mapping key \"a\" already defined at line 1");
    // Same value, written differently: no repeat, and the later value wins.
    EXPECT_EQ(format("1: x\n01: z\n"), "1: z\n");
    // A !!binary key whose bytes are UTF-8 is the string key with those bytes.
    EXPECT_EQ(format("a: 1\n? !!binary YQ==\n: 2\n"), "a: 2\n");
    EXPECT_EQ(format("m: &m {!!binary YQ==: 1}\nn: {a: 2, <<: *m}\n"),
              "m:\n    a: 1\n\"n\":\n    a: 2\n");
    EXPECT_EQ(formatError("a: [1\n").rfind("yaml: ", 0), 0u);
    EXPECT_EQ(formatError("v: !!binary '!!'\n"),
              "yaml: !!binary value contains invalid base64 data");
    std::string out = "stale";
    EXPECT_FALSE(formatInlineYAML("a: b: c\n", out).ok());
}

// Stability: the writer's text of a sorted tree is already canonical, so re-encoding it
// gives it back. Trees avoid the one documented change (a literal text that starts with a
// line feed reads back without it) and keys whose texts clash once written (the integer 1
// and the string "1" are written 1 and "1", which the reader takes as one key twice).
yaml::Value scalarValue(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "a", "Z", "9", " ", "\t", "\n", "\n\n", "\r", ": ", "#", " #", "- ", "'", "\"", "\\",
        "---", "\xC3\xA9", "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80",
        "\xFF", std::string(1, '\0'), "\x7F", "yes", "true", "null", "0644", "1.5", "1:30",
        "2024-01-02", "{", "&", "*", "!", std::string(140, 'k'),
    };
    yaml::Value v;
    int pick = std::uniform_int_distribution<int>(0, 9)(rng);
    switch (pick) {
        case 0: v.kind = yaml::ValueKind::Null; break;
        case 1:
            v.kind = yaml::ValueKind::Bool;
            v.boolean = rng() & 1;
            break;
        case 2:
            v.kind = yaml::ValueKind::Int;
            v.integer = static_cast<int64_t>(rng()) - (1LL << 31);
            break;
        case 3:
            v.kind = yaml::ValueKind::Uint;
            v.unsignedInteger = (1ULL << 63) + rng();
            break;
        case 4: {
            v.kind = yaml::ValueKind::Float;
            // Any bit pattern but -0, which is written "-0" and reads back as the integer 0.
            uint64_t bits = (static_cast<uint64_t>(rng()) << 32) | rng();
            std::memcpy(&v.floating, &bits, sizeof bits);
            if (v.floating == 0) v.floating = 0.25;
            break;
        }
        case 5:
            v.kind = yaml::ValueKind::Timestamp;
            v.timestamp = {1970 + static_cast<int>(rng() % 100), 1 + static_cast<int>(rng() % 12),
                           1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                           static_cast<int>(rng() % 60), static_cast<int>(rng() % 60),
                           static_cast<int>(rng() % 1000000000),
                           (static_cast<int>(rng() % 3) - 1) * 330};
            break;
        default: {
            v.kind = rng() % 4 == 0 ? yaml::ValueKind::Binary : yaml::ValueKind::String;
            int n = std::uniform_int_distribution<int>(0, 6)(rng);
            for (int i = 0; i < n; ++i) v.text += pieces[rng() % pieces.size()];
            if (yaml::chooseTextStyle(v.text) == yaml::TextStyle::Literal && v.text[0] == '\n')
                v.text.insert(0, "x");
        }
    }
    return v;
}

std::string writtenForm(const yaml::Value& v) {
    std::string s;
    yaml::appendYAML(s, v);
    return s;
}

// The text a key's scalar node carries once written, quotes and escapes undone.
std::string keyText(const yaml::Value& v) {
    if (v.kind == yaml::ValueKind::String || v.kind == yaml::ValueKind::Binary) return v.text;
    std::string s = writtenForm(v);
    s.pop_back();  // the line feed
    return s;
}

yaml::Value randomTree(std::mt19937& rng, int depth) {
    int pick = std::uniform_int_distribution<int>(0, depth > 3 ? 2 : 5)(rng);
    yaml::Value v;
    if (pick <= 2) return scalarValue(rng);
    if (pick == 3) {
        v.kind = yaml::ValueKind::Sequence;
        for (int n = rng() % 4; n > 0; --n) v.items.push_back(randomTree(rng, depth + 1));
        return v;
    }
    v.kind = yaml::ValueKind::Mapping;
    std::set<std::string> seen;
    for (int n = rng() % 5; n > 0; --n) {
        yaml::Value key = scalarValue(rng);
        if (!seen.insert(keyText(key)).second) continue;
        v.entries.emplace_back(std::move(key), randomTree(rng, depth + 1));
    }
    return v;
}

TEST(FormatInlineYAMLProperty, OwnOutputIsAFixedPoint) {
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        yaml::Value tree = randomTree(rng, 0);
        yaml::sortKeysNaturally(tree);
        std::string text = writtenForm(tree);
        std::string again;
        Status s = formatInlineYAML(text, again);
        ASSERT_TRUE(succeeded(s)) << s.text() << "\n" << text;
        ASSERT_EQ(again, text);
    }
}

}  // namespace
}  // namespace brindle
