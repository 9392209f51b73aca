#include "yamltext/writer.h"

#include <gtest/gtest.h>
#include <yaml.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "yamltext/resolve.h"

namespace brindle::yaml {
namespace {

Value str(std::string s) {
    Value v;
    v.kind = ValueKind::String;
    v.text = std::move(s);
    return v;
}

Value seq(std::vector<Value> items) {
    Value v;
    v.kind = ValueKind::Sequence;
    v.items = std::move(items);
    return v;
}

Value map(std::vector<std::pair<Value, Value>> entries) {
    Value v;
    v.kind = ValueKind::Mapping;
    v.entries = std::move(entries);
    return v;
}

std::string write(const Value& v) {
    std::string out;
    appendYAML(out, v);
    return out;
}

// What libyaml itself makes of a text: one line per event, scalars with their value
// (base64 decoded under !!binary), or the parser's problem.
std::string base64Decode(std::string_view s) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : s) {
        size_t d = alphabet.find(c);
        if (d == std::string::npos) continue;
        acc = (acc << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

struct ReadScalar {
    std::string value;
    bool plain = false;
};

struct ReadBack {
    std::string error;              // empty when libyaml accepted the text
    std::string shape;              // M m S s for collection starts and ends, . for scalars
    std::vector<ReadScalar> scalars;
};

ReadBack readBack(const std::string& text) {
    ReadBack r;
    yaml_parser_t p;
    yaml_parser_initialize(&p);
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    for (;;) {
        yaml_event_t e;
        if (!yaml_parser_parse(&p, &e)) {
            r.error = p.problem ? p.problem : "unknown";
            r.error += " at line " + std::to_string(p.problem_mark.line + 1);
            break;
        }
        yaml_event_type_t type = e.type;
        if (type == YAML_MAPPING_START_EVENT) r.shape += 'M';
        if (type == YAML_MAPPING_END_EVENT) r.shape += 'm';
        if (type == YAML_SEQUENCE_START_EVENT) r.shape += 'S';
        if (type == YAML_SEQUENCE_END_EVENT) r.shape += 's';
        if (type == YAML_SCALAR_EVENT) {
            r.shape += '.';
            std::string v(reinterpret_cast<char*>(e.data.scalar.value), e.data.scalar.length);
            std::string tag = e.data.scalar.tag ? reinterpret_cast<char*>(e.data.scalar.tag) : "";
            if (tag == "tag:yaml.org,2002:binary") v = base64Decode(v);
            r.scalars.push_back({v, e.data.scalar.plain_implicit && e.data.scalar.style ==
                                                                         YAML_PLAIN_SCALAR_STYLE});
        }
        yaml_event_delete(&e);
        if (type == YAML_STREAM_END_EVENT) break;
    }
    yaml_parser_delete(&p);
    return r;
}

struct StyleCase {
    std::string text;
    std::string written;  // the value as it follows "k: "
};

TEST(Writer, TextStylesAsValues) {
    const StyleCase cases[] = {
        // Texts that would read back as another kind get double quotes.
        {"0644", "\"0644\""}, {"0755", "\"0755\""}, {"", "\"\""}, {"true", "\"true\""},
        {"yes", "\"yes\""}, {"y", "\"y\""}, {"on", "\"on\""}, {"OFF", "\"OFF\""},
        {"null", "\"null\""}, {"~", "\"~\""}, {"1.4", "\"1.4\""}, {".5", "\".5\""},
        {"+1", "\"+1\""}, {"1_000", "\"1_000\""}, {"0x1F", "\"0x1F\""},
        {"2024-01-02", "\"2024-01-02\""}, {"1:30", "\"1:30\""}, {"-1:30:00.5", "\"-1:30:00.5\""},
        {".inf", "\".inf\""}, {"1e3", "\"1e3\""},
        // Plain.
        {"1.4.0", "1.4.0"}, {"a#b", "a#b"}, {"it's", "it's"},
        {"console=ttyS0,115200n8", "console=ttyS0,115200n8"}, {"1:3a", "1:3a"}, {":a", ":a"},
        {"-a", "-a"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"2024-02-30", "2024-02-30"}, {"a: b", "'a: b'"},
        // Single-quoted.
        {"key: value", "'key: value'"}, {"a #b", "'a #b'"}, {"- x", "'- x'"}, {"x ", "'x '"},
        {" x", "' x'"}, {"'q", "'''q'"}, {"-", "'-'"}, {"?", "'?'"}, {"a:", "'a:'"},
        {"#a", "'#a'"}, {"@a", "'@a'"}, {"`a", "'`a'"}, {"---x", "'---x'"}, {"...", "'...'"},
        {"{a}", "'{a}'"}, {"!a", "'!a'"}, {"%a", "'%a'"}, {"\"a", "'\"a'"},
        // Double-quoted for characters a single-quoted text cannot carry.
        {"a\tb", "\"a\\tb\""}, {"\xF0\x9F\x98\x80", "\"\\U0001F600\""},
        {"a\rb", "\"a\\rb\""}, {"a\xC2\x85" "b", "\"a\\Nb\""},
        {std::string("\0\a\b\v\f\x1b\x7f\"\\", 9), "\"\\0\\a\\b\\v\\f\\e\\x7F\\\"\\\\\""},
        {"\xC2\x80\xC2\xA0\xEF\xBB\xBF\xEF\xBF\xBE\xF4\x8F\xBF\xBF",
         "\"\\x80\xC2\xA0\\uFEFF\\uFFFE\\U0010FFFF\""},
        {"\x01\xE2\x80\xA8\xE2\x80\xA9", "\"\\x01\\L\\P\""},
        // Multi-line texts that a literal block cannot hold.
        {"a \nb\n", "\"a \\nb\\n\""}, {"a\r\nb\r\n", "\"a\\r\\nb\\r\\n\""}, {"a\nb ", "\"a\\nb \""},
        {"a\n\x01", "\"a\\n\\x01\""}, {"a\xE2\x80\xA8" "b\n", "\"a\\Lb\\n\""},
        // Literal blocks.
        {"Welcome\nto db1\n", "|\n    Welcome\n    to db1\n"},
        {"Welcome\nto db1", "|-\n    Welcome\n    to db1\n"},
        {"a\tb\n\tc\n", "|\n    a\tb\n    \tc\n"},
        {"a\n\n", "|+\n    a\n\n"}, {"\n\n", "|4+\n\n\n"}, {"\n", "|4+\n\n"},
        {"\nabc\n", "|4\n\n    abc\n"}, {"\n\nabc", "|4-\n\n\n    abc\n"}, {" a\nb", "|4-\n     a\n    b\n"},
        {"\ta\n", "|4\n    \ta\n"}, {"a\n\nb\n", "|\n    a\n\n    b\n"},
        // Not UTF-8: binary form, in a block from 70 base64 characters on.
        {"\xFF", "!!binary /w=="}, {std::string(51, '\xFF'), "!!binary " + std::string(68, '/')},
        {std::string(52, '\xFF'),
         "!!binary |\n    " + std::string(69, '/') + "w\n    ==\n"},
    };
    for (const auto& c : cases) {
        std::string expected = "k: " + c.written;
        if (expected.back() != '\n') expected += '\n';
        std::string got = write(map({{str("k"), str(c.text)}}));
        EXPECT_EQ(got, expected) << "text: \"" << c.text << '"';
    }
}

// Long texts are scanned in chunks: a deciding character must count wherever it stands.
TEST(Writer, DecidingCharacterAtEveryPosition) {
    struct Probe {
        std::string insert;
        bool multiLine;
        TextStyle style;
    };
    const Probe probes[] = {
        {": ", false, TextStyle::SingleQuoted}, {" #", false, TextStyle::SingleQuoted},
        {"\t", false, TextStyle::DoubleQuoted}, {"\x01", false, TextStyle::DoubleQuoted},
        {"\x7F", false, TextStyle::DoubleQuoted}, {"\xFF", false, TextStyle::Binary},
        {"\xC3\xA9", false, TextStyle::Plain}, {"\xE2\x80\xA8", false, TextStyle::SingleQuoted},
        {"\r", true, TextStyle::DoubleQuoted}, {" \n", true, TextStyle::DoubleQuoted},
        {"\x1B", true, TextStyle::DoubleQuoted}, {"\xFF", true, TextStyle::Binary},
        {"\xC2\x85", true, TextStyle::DoubleQuoted}, {"\xE2\x80\xA9", true, TextStyle::DoubleQuoted},
        {"\t:#\xC3\xA9", true, TextStyle::Literal},
    };
    for (const auto& probe : probes) {
        for (size_t pos = 1; pos < 40; ++pos) {
            std::string t(40, 'a');
            t.insert(pos, probe.insert);
            if (probe.multiLine) t.insert(t.size() - 1, "\n");
            EXPECT_EQ(chooseTextStyle(t), probe.style) << "insert " << pos << ": " << t;
        }
    }
}

TEST(Writer, TypedScalars) {
    auto scalar = [](ValueKind k) {
        Value v;
        v.kind = k;
        return v;
    };
    Value n = scalar(ValueKind::Null);
    Value b = scalar(ValueKind::Bool);
    b.boolean = true;
    Value i = scalar(ValueKind::Int);
    i.integer = INT64_MIN;
    Value u = scalar(ValueKind::Uint);
    u.unsignedInteger = UINT64_MAX;
    Value t = scalar(ValueKind::Timestamp);
    t.timestamp = Timestamp{2001, 12, 14, 21, 59, 43, 100000000, -300};
    Value z = scalar(ValueKind::Timestamp);
    z.timestamp = Timestamp{2001, 2, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(write(seq({n, b, i, u, t, z})),
              "- null\n- true\n- -9223372036854775808\n- 18446744073709551615\n"
              "- 2001-12-14T21:59:43.1-05:00\n- 2001-02-03T00:00:00Z\n");

    const std::pair<double, const char*> floats[] = {
        {1.0, "1"}, {1e3, "1000"}, {123456789.0, "1.23456789e+08"}, {0.00001, "1e-05"},
        {2.5, "2.5"}, {0.0001, "0.0001"}, {100000.0, "100000"}, {1e6, "1e+06"},
        {-1.5e-7, "-1.5e-07"}, {0.1, "0.1"}, {1e21, "1e+21"}, {1.7976931348623157e308,
        "1.7976931348623157e+308"}, {5e-324, "5e-324"}, {123456.7, "123456.7"}, {0.0, "0"},
        {NAN, ".nan"}, {HUGE_VAL, ".inf"}, {-HUGE_VAL, "-.inf"}, {12.345, "12.345"},
    };
    for (auto [d, want] : floats) {
        Value f = scalar(ValueKind::Float);
        f.floating = d;
        EXPECT_EQ(write(f), std::string(want) + "\n") << d;
    }
}

TEST(Writer, Layout) {
    // Root forms.
    EXPECT_EQ(write(str("x")), "x\n");
    EXPECT_EQ(write(seq({})), "[]\n");
    EXPECT_EQ(write(map({})), "{}\n");
    EXPECT_EQ(write(str(" a\nb\n")), "|4\n     a\n    b\n");
    EXPECT_EQ(write(seq({str("a"), seq({str("b"), str("c")}), seq({})})),
              "- a\n- - b\n  - c\n- []\n");

    // Keys at 4k+2 (in a mapping that is a sequence item) hold their blocks two columns in,
    // and the indicator says so; items' blocks sit at the dash's column plus 2.
    Value tree = map({{str("list"),
                       seq({map({{str("a"), str(" lead\n")},
                                 {str("deep"), map({{str("b"), str("\nx\n")}})}}),
                            str("\tt\n"), seq({str(" y\n")})})}});
    EXPECT_EQ(write(tree),
              "list:\n"
              "    - a: |2\n"
              "         lead\n"
              "      deep:\n"
              "        b: |4\n"
              "\n"
              "            x\n"
              "    - |2\n"
              "      \tt\n"
              "    - - |2\n"
              "         y\n");

    // Explicit keys: 129 bytes or more, or a line break; collections as keys.
    std::string k128(128, 'k'), k129(129, 'k');
    EXPECT_EQ(write(map({{str(k128), str("v")}})), k128 + ": v\n");
    EXPECT_EQ(write(map({{str(k129), str("v")}, {str("a\nb"), map({{str("x"), str("1")}})},
                         {str("a\xE2\x80\xA8" "b"), seq({str("z")})},
                         {seq({str("p"), str("q")}), map({})}})),
              "? " + k129 + "\n: v\n"
              "? |-\n  a\n  b\n:   x: \"1\"\n"
              "? 'a\xE2\x80\xA8  b'\n:   - z\n"
              "? - p\n  - q\n: {}\n");
    // A binary key too long for one line is explicit; a short one is simple.
    EXPECT_EQ(write(map({{str("\xFF"), str("v")}})), "!!binary /w==: v\n");
    EXPECT_EQ(write(map({{str(std::string(60, '\xFF')), str("v")}})).substr(0, 13),
              "? !!binary |\n");
}

// Random trees over texts that try every rule, read back by libyaml itself. A NUL cannot
// stand in a C string, so it is the extra pick past the end of the table.
std::string randomText(std::mt19937& rng) {
    static const char* const pieces[] = {
        "a", "b", "Z", "0", "7", " ", "  ", "\t", "\n", "\n\n", "\r", "\r\n", ":", ": ", "#",
        " #", "-", "- ", "?", "'", "\"", "\\", "[", "{", ",", "&", "*", "!", "|", ">", "%", "@",
        "`", "---", "...", "\xC3\xA9", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\x08", "\x01",
        "\x7F", "\x1B", "yes", "no", "true", "null", "~", "0644", "1.5", "1e3", "0x1F", "1:30",
        "2024-01-02", ".inf", "+", "1_0", "y", "\xEF\xBF\xBE", "\xC2\xA0",
    };
    constexpr size_t count = sizeof pieces / sizeof pieces[0];
    std::string t;
    int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < n; ++i) {
        size_t k = std::uniform_int_distribution<size_t>(0, count)(rng);
        if (k == count)
            t.push_back('\0');
        else
            t += pieces[k];
    }
    if (std::uniform_int_distribution<int>(0, 30)(rng) == 0) t += std::string(130, 'x');
    return t;
}

Value randomTree(std::mt19937& rng, int depth) {
    int pick = std::uniform_int_distribution<int>(0, depth > 3 ? 1 : 5)(rng);
    if (pick <= 2) return str(randomText(rng));
    if (pick == 3) {
        std::vector<Value> items;
        int n = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int i = 0; i < n; ++i) items.push_back(randomTree(rng, depth + 1));
        return seq(std::move(items));
    }
    std::vector<std::pair<Value, Value>> entries;
    int n = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < n; ++i) {
        Value key = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? randomTree(rng, depth + 2)
                                                                       : str(randomText(rng));
        entries.emplace_back(std::move(key), randomTree(rng, depth + 1));
    }
    return map(std::move(entries));
}

// The events a tree should read back as: its own, every text whole.
void expectedEvents(const Value& v, std::string& shape, std::vector<std::string>& scalars) {
    if (v.kind == ValueKind::Sequence) {
        shape += 'S';
        for (const auto& i : v.items) expectedEvents(i, shape, scalars);
        shape += 's';
    } else if (v.kind == ValueKind::Mapping) {
        shape += 'M';
        for (const auto& [k, val] : v.entries) {
            expectedEvents(k, shape, scalars);
            expectedEvents(val, shape, scalars);
        }
        shape += 'm';
    } else {
        shape += '.';
        scalars.push_back(v.text);
    }
}

TEST(WriterProperty, LibyamlReadsBackEveryTree) {
    std::mt19937 rng(20240501);
    for (int round = 0; round < 3000; ++round) {
        Value tree = randomTree(rng, 0);
        std::string text = write(tree);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        ReadBack r = readBack(text);
        ASSERT_EQ(r.error, "") << text;
        std::string shape;
        std::vector<std::string> scalars;
        expectedEvents(tree, shape, scalars);
        ASSERT_EQ(r.shape, shape) << text;
        ASSERT_EQ(r.scalars.size(), scalars.size());
        for (size_t i = 0; i < scalars.size(); ++i) {
            ASSERT_EQ(r.scalars[i].value, scalars[i]) << text;
            // A bare text must type as text again.
            if (r.scalars[i].plain) {
                ASSERT_EQ(resolvePlain(scalars[i]).kind, PlainKind::String) << text;
            }
        }
    }
}

// Multi-line texts against the rules read plainly, one code point at a time: which style,
// and for a literal block every byte written, at shallow and deep indentation and with
// lines shorter and longer than the writer's 64-byte windows; a text that is no literal
// block is written as the plain path writes it.
TEST(WriterProperty, MultiLineTextsAsThePlainRulesWriteThem) {
    static const char* const pieces[] = {
        "a", "key = value", " ", "\t", "\n", "\n", "\n\n", "caf\xC3\xA9", "# c: d",
        "\xE2\x80\xA8", "\r", "\x01", "\x7F", "\xC2\x85", "\xC2\x9F", "\xEF\xBB\xBF", "\xFF",
        "a line long enough to pass the sixty-four bytes the writer copies in one go, and more"};
    auto plainStyle = [](const std::string& t) {
        bool literal = t.back() != ' ';
        for (size_t i = 0; i < t.size();) {
            size_t len;
            char32_t c = decodeUtf8(t, i, len);
            if (c == kInvalidCodePoint) return TextStyle::Binary;
            bool lineBreak = c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
            bool printable = c == '\n' || c == '\t' || (c >= 0x20 && c <= 0x7E) ||
                             (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF);
            if (!printable || c == 0x2028 || c == 0x2029 || (lineBreak && i > 0 && t[i - 1] == ' '))
                literal = false;
            i += len;
        }
        return literal ? TextStyle::Literal : TextStyle::DoubleQuoted;
    };
    std::mt19937 rng(22);
    for (int round = 0; round < 4000; ++round) {
        std::string t;
        for (int k = static_cast<int>(rng() % 40); k >= 0; --k)
            t += pieces[rng() % (rng() % 4 == 0 ? std::size(pieces) : 9)];
        if (t.find('\n') == std::string::npos) t += '\n';
        TextStyle want = plainStyle(t);
        ASSERT_EQ(chooseTextStyle(t), want) << t;
        if (want != TextStyle::Literal) {
            // The literal fast path gives up on it and leaves no trace.
            Value v = map({{str("k"), str(t)}, {str("after"), str("x")}});
            std::string fast = write(v);
            setLiteralFastPath(false);
            std::string plain = write(v);
            setLiteralFastPath(true);
            ASSERT_EQ(fast, plain) << t;
            continue;
        }
        int depth = std::vector<int>{0, 2, 17}[rng() % 3];
        Value v = str(t);
        for (int d = 0; d < depth; ++d) v = map({{str("k"), std::move(v)}});
        std::string expected;
        for (int d = 0; d < depth; ++d) expected += std::string(4 * d, ' ') + "k:\n";
        std::string indent(4 * depth + 4, ' ');
        expected += std::string(4 * depth, ' ') + "k: |";
        if (t[0] == ' ' || t[0] == '\n' || t[0] == '\t') expected += '4';
        if (t.back() != '\n') expected += '-';
        else if (t.size() == 1 || t[t.size() - 2] == '\n') expected += '+';
        expected += '\n';
        for (size_t pos = 0; pos < t.size();) {
            size_t end = std::min(t.find('\n', pos), t.size());
            if (end > pos) expected += indent + t.substr(pos, end - pos);
            expected += '\n';
            pos = end + 1;
        }
        ASSERT_EQ(write(map({{str("k"), std::move(v)}})), expected) << t;
    }
}

}  // namespace
}  // namespace brindle::yaml
