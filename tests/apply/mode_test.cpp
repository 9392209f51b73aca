#include "apply/mode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brindle {
namespace {

struct ModeCase {
    std::string text;
    std::optional<uint32_t> number;  // empty: the text must not read
};

class ModeNumberTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModeNumberTest, Reads) {
    const ModeCase& c = GetParam();
    EXPECT_EQ(parseModeNumber(c.text), c.number) << "text: \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModeNumberTest,
    testing::Values(
        // Bases and prefixes, in either case.
        ModeCase{"0755", 0755}, ModeCase{"0o755", 0755}, ModeCase{"0O755", 0755},
        ModeCase{"0x1ed", 0755}, ModeCase{"0X1ED", 0755}, ModeCase{"0b111101101", 0755},
        ModeCase{"0B1", 1}, ModeCase{"755", 755}, ModeCase{"0", 0}, ModeCase{"000", 0},
        ModeCase{"04755", 04755}, ModeCase{"0o0", 0},
        // A prefix needs something after it; alone, the letter is read as an octal digit.
        ModeCase{"0x", std::nullopt}, ModeCase{"0b", std::nullopt}, ModeCase{"0o", std::nullopt},
        // Digits must be below the base; letters reach 35 but only count in base 16 here.
        ModeCase{"0758", std::nullopt}, ModeCase{"0b102", std::nullopt},
        ModeCase{"0xfg", std::nullopt}, ModeCase{"12a", std::nullopt},
        ModeCase{"089", std::nullopt},
        // Underscores between digits, or right after a prefix or the octal 0.
        ModeCase{"0_755", 0755}, ModeCase{"0x1_ed", 0755}, ModeCase{"0x_1ed", 0755},
        ModeCase{"1_000", 1000}, ModeCase{"0b_1_1", 3},
        ModeCase{"_755", std::nullopt}, ModeCase{"755_", std::nullopt},
        ModeCase{"7__55", std::nullopt}, ModeCase{"0__7", std::nullopt},
        ModeCase{"0_", std::nullopt}, ModeCase{"0x_", std::nullopt}, ModeCase{"_", std::nullopt},
        // No sign, blank or other character.
        ModeCase{"", std::nullopt}, ModeCase{"+0755", std::nullopt},
        ModeCase{"-1", std::nullopt}, ModeCase{" 0755", std::nullopt},
        ModeCase{"0755 ", std::nullopt}, ModeCase{"0755\n", std::nullopt},
        ModeCase{std::string("07\0" "5", 4), std::nullopt}, ModeCase{"\xd9\xa7", std::nullopt},
        // The 32-bit limit.
        ModeCase{"4294967295", 4294967295u}, ModeCase{"4294967296", std::nullopt},
        ModeCase{"0xffffffff", 4294967295u}, ModeCase{"0x100000000", std::nullopt},
        ModeCase{"037777777777", 4294967295u}, ModeCase{"040000000000", std::nullopt},
        ModeCase{"99999999999999999999999", std::nullopt}));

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
