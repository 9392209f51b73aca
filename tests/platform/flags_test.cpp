#include "platform/flags.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

struct FlagCase {
    std::vector<std::string> args;
    FlagOutcome outcome;
    Flags want;
    std::string firstLine;  // for errors: the message line before the usage text
};

TEST(Flags, Table) {
    const std::vector<FlagCase> cases = {
        {{}, FlagOutcome::Ok, {}, ""},
        {{"-backup"}, FlagOutcome::Ok, {"", true, false, false}, ""},
        {{"--apply", "--compare"}, FlagOutcome::Ok, {"", false, true, true}, ""},
        {{"-config", "a.yaml"}, FlagOutcome::Ok, {"a.yaml", false, false, false}, ""},
        {{"--config=b.yaml"}, FlagOutcome::Ok, {"b.yaml", false, false, false}, ""},
        {{"-config", "-backup"}, FlagOutcome::Ok, {"-backup", false, false, false}, ""},
        {{"-config=a=b"}, FlagOutcome::Ok, {"a=b", false, false, false}, ""},
        {{"-config=x", "-config="}, FlagOutcome::Ok, {"", false, false, false}, ""},
        {{"-backup", "false", "-apply"}, FlagOutcome::Ok, {"", true, false, false}, ""},
        {{"-backup=false", "-backup=TRUE"}, FlagOutcome::Ok, {"", true, false, false}, ""},
        {{"-apply=t", "-compare=F"}, FlagOutcome::Ok, {"", false, true, false}, ""},
        {{"--", "-backup"}, FlagOutcome::Ok, {}, ""},
        {{"-", "-backup"}, FlagOutcome::Ok, {}, ""},
        {{"-h"}, FlagOutcome::Help, {}, ""},
        {{"--help=yes"}, FlagOutcome::Help, {}, ""},
        {{"-backup", "-help"}, FlagOutcome::Help, {"", true, false, false}, ""},
        {{"-x"}, FlagOutcome::Error, {}, "flag provided but not defined: -x"},
        {{"-x=1"}, FlagOutcome::Error, {}, "flag provided but not defined: -x"},
        {{"---x"}, FlagOutcome::Error, {}, "bad flag syntax: ---x"},
        {{"-=x"}, FlagOutcome::Error, {}, "bad flag syntax: -=x"},
        {{"--="}, FlagOutcome::Error, {}, "bad flag syntax: --="},
        {{"-backup=yes"}, FlagOutcome::Error, {}, "invalid boolean value \"yes\" for -backup: parse error"},
        {{"-apply=a\tb"}, FlagOutcome::Error, {}, "invalid boolean value \"a\\tb\" for -apply: parse error"},
        {{"-config"}, FlagOutcome::Error, {}, "flag needs an argument: -config"},
    };
    for (const FlagCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        Flags got;
        std::string message;
        FlagOutcome outcome = parseFlags(c.args, "prog", got, message);
        ASSERT_EQ(outcome, c.outcome);
        if (outcome == FlagOutcome::Ok) {
            EXPECT_EQ(got.config, c.want.config);
            EXPECT_EQ(got.backup, c.want.backup);
            EXPECT_EQ(got.apply, c.want.apply);
            EXPECT_EQ(got.compare, c.want.compare);
            EXPECT_EQ(message, "");
        } else if (outcome == FlagOutcome::Help) {
            EXPECT_EQ(message, usageText("prog"));
        } else {
            EXPECT_EQ(message, c.firstLine + "\n" + usageText("prog"));
        }
    }
}

TEST(Flags, UsageText) {
    EXPECT_EQ(usageText("./brindle"),
              "Usage of ./brindle:\n"
              "  -apply\n    \tRestore from yaml to current system\n"
              "  -backup\n    \tBackup current system to yaml file\n"
              "  -compare\n    \tCompare current system with yaml file\n"
              "  -config string\n    \tSource configuration YAML file path\n");
}

}  // namespace
}  // namespace brindle
