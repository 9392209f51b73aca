#include "apply/mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data_table.h"

namespace brindle {
namespace {

using testing_support::DataRow;
using testing_support::dataNumber;
using testing_support::escapedText;
using testing_support::readDataTable;

// Every row of the shared table: the number a text reads as, and the bits apply gives a
// file with that mode (the default 0644 when the text does not read).
TEST(ModeStrings, ReadAsTheSharedTableSays) {
    for (const DataRow& row : readDataTable("mode_strings.txt")) {
        ASSERT_EQ(row.fields.size(), 3u) << "mode_strings.txt:" << row.line;
        const std::string& text = row.fields[0];
        std::optional<uint64_t> number = dataNumber(row.fields[1]);
        SCOPED_TRACE("mode_strings.txt:" + std::to_string(row.line) + " " + escapedText(text));
        EXPECT_EQ(parseModeNumber(text), number);
        EXPECT_EQ(parseMode(text).value_or(0644), static_cast<mode_t>(*dataNumber(row.fields[2])));
    }
}

TEST(HostModeBits, KeepsNineLowBitsAndMapsHighSpecialBits) {
    EXPECT_EQ(hostModeBits(0755), 0755u);
    EXPECT_EQ(hostModeBits(755), 0363u);  // decimal 755 is octal 1363: the 01000 is dropped
    // The number's own 04000, 02000 and 01000 never reach the host.
    EXPECT_EQ(hostModeBits(04755), 0755u);
    EXPECT_EQ(hostModeBits(07000), 0u);
    EXPECT_EQ(hostModeBits(1u << 23 | 0755), 04755u);
    EXPECT_EQ(hostModeBits(1u << 22 | 0755), 02755u);
    EXPECT_EQ(hostModeBits(1u << 20 | 0777), 01777u);
    // Bit 21 and the bits above 23 are dropped.
    EXPECT_EQ(hostModeBits(1u << 21 | 0xff000000u | 0644), 0644u);
    EXPECT_EQ(hostModeBits(0xffffffffu), 07777u);
}

TEST(ParseMode, CombinesReadingAndHostBits) {
    EXPECT_EQ(parseMode("0x1ed"), std::optional<mode_t>(0755));
    EXPECT_EQ(parseMode("755"), std::optional<mode_t>(0363));
    EXPECT_EQ(parseMode("0o40755"), std::optional<mode_t>(0755));
    EXPECT_EQ(parseMode("0x800000"), std::optional<mode_t>(04000));
    EXPECT_EQ(parseMode("abc"), std::nullopt);
}

}  // namespace
}  // namespace brindle
