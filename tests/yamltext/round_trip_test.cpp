// The writer and the reader agree on the words: a text the writer writes reads back as the
// same text, and every word the reader (or a YAML 1.1 reader) would type is quoted.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "yamltext/generic.h"
#include "yamltext/reader.h"
#include "yamltext/resolve.h"
#include "yamltext/writer.h"

namespace brindle::yaml {
namespace {

Value str(const std::string& s) {
    Value v;
    v.kind = ValueKind::String;
    v.text = s;
    return v;
}

// Writes t as a key and as a value, reads the text back, and tells what came back when it
// is not t both times.
std::string roundTrip(const std::string& t) {
    Value root;
    root.kind = ValueKind::Mapping;
    root.entries.emplace_back(str(t), str(t));
    std::string text;
    appendYAML(text, root);
    Document doc;
    Value back;
    if (Status err = parseFirstDocument(text, doc); !err.ok()) return err.text();
    if (Status err = decodeGeneric(doc, back); !err.ok()) return err.text();
    if (back.kind != ValueKind::Mapping || back.entries.size() != 1) return "not one entry: " + text;
    for (const Value* v : {&back.entries[0].first, &back.entries[0].second}) {
        if (v->kind != ValueKind::String || v->text != t) return "read back differently: " + text;
    }
    return "";
}

// True when some reader would take t, unquoted, for something other than a text.
bool typedWord(const std::string& t) {
    bool b;
    return resolvePlain(t).kind != PlainKind::String || isNullWord(t) || trueFalseWord(t, b) ||
           yesNoWord(t, b);
}

void check(const std::string& t) {
    EXPECT_EQ(roundTrip(t), "") << "text: \"" << t << "\"";
    if (typedWord(t)) {
        EXPECT_NE(chooseTextStyle(t), TextStyle::Plain) << "text: \"" << t << "\"";
    }
}

TEST(WriterAndReader, EveryTypedWordIsQuoted) {
    const std::vector<std::string> words = {
        "", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE",
        "y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
        "Off", "OFF", ".inf", ".Inf", ".INF", "+.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN",
        "0", "-0", "+1", "1_000", "0x1F", "0X1f", "0o17", "0O17", "0b101", "0B1", "017", "0_7",
        "1.5", ".5", "5.", "1e3", "1E+3", "-2.5e-3", "1_0.5", "9223372036854775807",
        "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "-9223372036854775808", "-9223372036854775809", "+9223372036854775808", "1e400",
        "2001-12-14", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10", "2002-1-2",
        "2001-12-14T21:59:43Z", "1:20", "190:20:30.15", "-1:30", "0x", "0b", "_1", "1_", "1__0",
    };
    for (const std::string& w : words) check(w);
}

TEST(WriterAndReader, EveryShortTextOfNumberCharacters) {
    // All texts of up to three characters from those that numbers, words and timestamps are
    // made of, and of four from a smaller set.
    const std::string wide = "0129.+-_:eExXoObB~nNyYtTfF";
    const std::string narrow = "01.+-_:e";
    std::vector<std::string> texts;
    for (char a : wide) {
        texts.push_back({a});
        for (char b : wide) {
            texts.push_back({a, b});
            for (char c : wide) texts.push_back({a, b, c});
        }
    }
    for (char a : narrow)
        for (char b : narrow)
            for (char c : narrow)
                for (char d : narrow) texts.push_back({a, b, c, d});
    for (const std::string& t : texts) {
        check(t);
        if (::testing::Test::HasFailure()) return;  // one clear failure, not thousands
    }
}

TEST(WriterAndReader, GeneratedTextsFromNumberPieces) {
    const std::vector<std::string> pieces = {"0",  "1",  "9",   "_",   ".",   "e",    "E",  "+",
                                             "-",  ":",  "0x",  "0o",  "0b",  "inf",  "nan", "Inf",
                                             "20", "-12", "T", "Z",   " ",   "2001-02-03", "null",
                                             "true", "yes", "~", "59", "1e", "00"};
    std::mt19937 rng(5);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(1, 6);
    for (int i = 0; i < 10000; ++i) {
        std::string t;
        for (size_t n = len(rng); n > 0; --n) t += pieces[pick(rng)];
        check(t);
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace brindle::yaml
