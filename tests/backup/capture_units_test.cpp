#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/capture_units.h"
#include "backup/unit_listing.h"
#include "support.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Units = std::vector<UnitEntry>;

const char kListing[] =
    "UNIT                 LOAD      ACTIVE   SUB     DESCRIPTION\n"
    "sshd.service         loaded    active   running OpenSSH server daemon\n"
    "old.service          masked    inactive dead    old.service\n"
    "gone.service         not-found inactive dead    gone.service\n"
    "idle.service         loaded    inactive dead    Idle\n"
    "odd.service          active    active   running Odd\n"
    "sshd.service         masked    inactive dead    later line loses\n"
    "UNITY.service        loaded    active   running looks like a header\n"
    "two.service          loaded\n"
    "tab.service\tmasked\tx\r\n"
    "nb\u00a0loaded\u2003active running\n"
    "\n"
    "42 loaded units listed.\n";

TEST(CaptureUnits, LookUpsFlagsAndLog) {
    struct Case {
        const char* name;
        bool found, enabled = false, mask = false;
    } cases[] = {
        {"sshd.service", true, true, false},   // first line wins over the later masked one
        {"old.service", true, false, true},
        {"gone.service", true, false, false},  // stays, with both flags false
        {"idle.service", true, true, false},   // the active state is never consulted
        {"odd.service", true, true, false},    // "active" in the load column
        {"sshd", false},                       // no suffix, no match
        {"UNITY.service", false},              // skipped as a header
        {"two.service", false},                // fewer than three fields
        {"tab.service", true, false, true},    // tabs and CR are white space
        {"nb", true, true, false},             // Unicode white space on a non-ASCII line
        {"SSHD.service", false},
        {"", false},
        {"42", true, true, false},  // any line with three fields counts
    };
    ButaneYamlConfig doc;
    doc.Version = "1.4.0";
    std::string wantLog;
    Units want;
    for (const Case& c : cases) {
        doc.Systemd.Units.push_back(UnitEntry{c.name, true, true});  // template flags ignored
        wantLog += std::string("Unit state read and written: ") + c.name + "\n";
        if (c.found) want.push_back(UnitEntry{c.name, c.enabled, c.mask});
    }
    // A duplicate comes out twice, in template order.
    doc.Systemd.Units.push_back(UnitEntry{"old.service", false, false});
    wantLog += "Unit state read and written: old.service\n";
    want.push_back(UnitEntry{"old.service", false, true});

    LogCapture log;
    captureUnits(doc, kListing);
    EXPECT_EQ(doc.Systemd.Units, want);
    EXPECT_EQ(stripStamps(log.text), wantLog);
    EXPECT_EQ(doc.Version, "1.4.0");
}

TEST(CaptureUnits, EmptyListings) {
    for (const char* listing : {"", "UNIT LOAD ACTIVE SUB DESCRIPTION\n"}) {
        ButaneYamlConfig doc;
        doc.Systemd.Units = {UnitEntry{"a.service", false, false}};
        LogCapture log;
        captureUnits(doc, listing);
        EXPECT_TRUE(doc.Systemd.Units.empty());
        EXPECT_EQ(stripStamps(log.text), "Unit state read and written: a.service\n");
    }
}

// CaptureUnits with a fake systemctl alone on PATH.
class CaptureUnitsTest : public testing::Test {
protected:
    void SetUp() override {
        const char* p = getenv("PATH");
        oldPath_ = p ? p : "";
        setenv("PATH", dir_.path.c_str(), 1);
    }
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
    void fake(const std::string& body) {
        std::string p = dir_ / "systemctl";
        std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
        chmod(p.c_str(), 0755);
    }
    TempDir dir_{"/tmp/capture_units_test.XXXXXX"};
    std::string oldPath_;
};

TEST_F(CaptureUnitsTest, RunsTheListingOnceWithItsArguments) {
    fake("echo \"$*\" >> " + dir_.path + "/calls\n"
         "echo 'a.service loaded active running A'\necho warning >&2");
    ButaneYamlConfig doc;
    LogCapture log;
    CaptureUnits(doc);  // runs even with no units listed
    doc.Systemd.Units = {UnitEntry{"a.service", false, true}};
    CaptureUnits(doc);
    EXPECT_EQ(doc.Systemd.Units, (Units{UnitEntry{"a.service", true, false}}));
    EXPECT_EQ(stripStamps(log.text), "Unit state read and written: a.service\n");  // no stderr
    EXPECT_EQ(readText(dir_ / "calls"),
              "list-units --full --all --no-pager --plain\n"
              "list-units --full --all --no-pager --plain\n");
}

using CaptureUnitsDeathTest = CaptureUnitsTest;

TEST_F(CaptureUnitsDeathTest, ListingFailuresAreFatal) {
    struct Case {
        const char* body;
        const char* pattern;
    } cases[] = {
        {"echo 'a.service loaded active running A'; exit 4", "Failed to list units: exit status 4"},
        {"kill -KILL $$", "Failed to list units: signal: SIGKILL"},
    };
    ButaneYamlConfig doc;
    doc.Systemd.Units = {UnitEntry{"a.service", false, false}};
    for (const Case& c : cases) {
        fake(c.body);
        EXPECT_EXIT(CaptureUnits(doc), testing::ExitedWithCode(1), c.pattern) << c.body;
    }
    fs::remove(dir_ / "systemctl");
    EXPECT_EXIT(CaptureUnits(doc), testing::ExitedWithCode(1),
                "Failed to list units: systemctl: executable file not found in PATH");
}

}  // namespace
}  // namespace brindle
