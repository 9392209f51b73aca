#include "yamltext/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data_table.h"

namespace brindle::yaml {
namespace {

using testing_support::DataRow;
using testing_support::escapedText;
using testing_support::readDataTable;

struct KindCase {
    const char* text;
    PlainKind kind;
};

TEST(ResolvePlain, KindsByTable) {
    const KindCase cases[] = {
        {".nan", PlainKind::Float}, {".NaN", PlainKind::Float}, {"+.inf", PlainKind::Float},
        {"-.INF", PlainKind::Float}, {"+.nan", PlainKind::String}, {".Nan", PlainKind::String},
        {".5", PlainKind::Float}, {".5e3", PlainKind::Float}, {".", PlainKind::String},
        {".e3", PlainKind::String}, {"._5", PlainKind::String}, {".5e999", PlainKind::String},
        {"2024-01-02", PlainKind::Timestamp}, {"2024-1-2", PlainKind::Timestamp},
        {"2024-02-29", PlainKind::Timestamp}, {"2023-02-29", PlainKind::String},
        {"2024-02-30", PlainKind::String}, {"2024-13-01", PlainKind::String},
        {"2001-12-14t21:59:43.10-05:00", PlainKind::Timestamp},
        {"2001-12-14T21:59:43Z", PlainKind::Timestamp},
        {"2001-12-14 21:59:43.10", PlainKind::Timestamp},
        {"2001-12-14 21:59:43Z", PlainKind::String},  // the blank form has no zone
        {"2001-12-14T21:59:43", PlainKind::String},   // the T form needs one
        {"2001-12-14T24:00:00Z", PlainKind::String}, {"2001-12-14T1:2:3Z", PlainKind::Timestamp},
        {"2001-12-14T01:02:03.Z", PlainKind::String}, {"2001-12-14x", PlainKind::String},
        {"0644", PlainKind::Int}, {"0x1F", PlainKind::Int}, {"0o17", PlainKind::Int},
        {"0b101", PlainKind::Int}, {"1_000", PlainKind::Int}, {"+1", PlainKind::Int},
        {"-0x1f", PlainKind::Int}, {"0x", PlainKind::String}, {"0o", PlainKind::String},
        {"08", PlainKind::Float}, {"1e3", PlainKind::Float}, {"1.4", PlainKind::Float},
        {"1.", PlainKind::Float}, {"-.5", PlainKind::Float}, {"1.4.0", PlainKind::String},
        {"+", PlainKind::String}, {"-", PlainKind::String}, {"1e400", PlainKind::String},
        {"1:30", PlainKind::String}, {"0xG", PlainKind::String}, {"1e", PlainKind::String},
        {"9223372036854775807", PlainKind::Int}, {"-9223372036854775808", PlainKind::Int},
        {"9223372036854775808", PlainKind::Uint}, {"18446744073709551615", PlainKind::Uint},
        {"+9223372036854775808", PlainKind::Float}, {"-9223372036854775809", PlainKind::Float},
        {"18446744073709551616", PlainKind::Float}, {"0x10000000000000000", PlainKind::String},
        {"_1", PlainKind::String}, {"console=ttyS0", PlainKind::String}, {"inf", PlainKind::String},
        {"1e1_0", PlainKind::Float},
    };
    for (const auto& c : cases) EXPECT_EQ(resolvePlain(c.text).kind, c.kind) << '"' << c.text << '"';
}

// Every row of the shared word table: which list the word is in, and how a plain scalar
// of it reads (the YAML 1.1 yes/no words as text).
TEST(WordLists, AsTheSharedTableSays) {
    for (const DataRow& row : readDataTable("yaml_words.txt")) {
        ASSERT_EQ(row.fields.size(), 2u) << "yaml_words.txt:" << row.line;
        const std::string& word = row.fields[0];
        const std::string& list = row.fields[1];
        SCOPED_TRACE("yaml_words.txt:" + std::to_string(row.line) + " " + escapedText(word));
        ASSERT_TRUE(list == "null" || list == "true" || list == "false" || list == "yes" ||
                    list == "no" || list == "text");
        EXPECT_EQ(isNullWord(word), list == "null");
        bool value = false;
        EXPECT_EQ(trueFalseWord(word, value), list == "true" || list == "false");
        if (list == "true" || list == "false") {
            EXPECT_EQ(value, list == "true");
        }
        EXPECT_EQ(yesNoWord(word, value), list == "yes" || list == "no");
        if (list == "yes" || list == "no") {
            EXPECT_EQ(value, list == "yes");
        }
        PlainValue plain = resolvePlain(word);
        PlainKind kind = list == "null"                     ? PlainKind::Null
                         : list == "true" || list == "false" ? PlainKind::Bool
                                                             : PlainKind::String;
        EXPECT_EQ(plain.kind, kind);
        if (kind == PlainKind::Bool) {
            EXPECT_EQ(plain.boolean, list == "true");
        }
    }
}

TEST(ResolvePlain, Values) {
    EXPECT_EQ(resolvePlain("0644").integer, 420);
    EXPECT_EQ(resolvePlain("0x1F").integer, 31);
    EXPECT_EQ(resolvePlain("-0b11").integer, -3);
    EXPECT_EQ(resolvePlain("1_000").integer, 1000);
    EXPECT_EQ(resolvePlain("-9223372036854775808").integer, INT64_MIN);
    EXPECT_EQ(resolvePlain("18446744073709551615").unsignedInteger, UINT64_MAX);
    EXPECT_EQ(resolvePlain("08").floating, 8.0);
    EXPECT_EQ(resolvePlain(".5e3").floating, 500.0);
    EXPECT_TRUE(std::isnan(resolvePlain(".NaN").floating));
    EXPECT_EQ(resolvePlain("-.inf").floating, -HUGE_VAL);
    EXPECT_TRUE(resolvePlain("True").boolean);
    EXPECT_FALSE(resolvePlain("false").boolean);
}

TEST(ResolvePlain, TimestampFields) {
    Timestamp t = resolvePlain("2001-12-14t21:59:43,1234567899-05:30").timestamp;
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 14);
    EXPECT_EQ(t.hour, 21);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 43);
    EXPECT_EQ(t.nanos, 123456789);  // cut, not rounded
    EXPECT_EQ(t.offsetMinutes, -330);

    Timestamp d = resolvePlain("2024-1-2").timestamp;
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 2);
    EXPECT_EQ(d.hour, 0);
    EXPECT_EQ(d.offsetMinutes, 0);
    EXPECT_EQ(resolvePlain("2001-12-14 1:2:3.5").timestamp.nanos, 500000000);
}

TEST(ShortTag, NamesKinds) {
    EXPECT_STREQ(shortTag(PlainKind::Uint), "!!int");
    EXPECT_STREQ(shortTag(PlainKind::Timestamp), "!!timestamp");
    EXPECT_STREQ(shortTag(PlainKind::String), "!!str");
}

}  // namespace
}  // namespace brindle::yaml
