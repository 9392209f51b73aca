#include "backup/read_directories.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/log.h"
#include "platform/sys.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

TEST(ReadDirectories, OnlyMissingPathsAreDropped) {
    char tmpl[] = "/tmp/read_dirs_test.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::ofstream(dir + "/file") << "x";
    fs::create_symlink(dir, dir + "/link");
    fs::create_symlink(dir + "/gone", dir + "/dangling");

    ButaneYamlConfig doc;
    doc.Storage.Directories = {
        {dir, "0700", true},  {dir + "/missing", "", false}, {dir + "/file", "", false},
        {dir + "/link", "", false}, {dir + "/dangling", "", false}, {"", "", false},
        {dir + "/file/below", "", false}, {dir, "", false},
    };
    std::string log;
    setLogCapture(&log);
    ReadDirectories(doc);
    setLogCapture(nullptr);
    fs::remove_all(dir);

    std::vector<DirectoryEntry> want = {
        {dir, "", false},          {dir + "/file", "", false},       {dir + "/link", "", false},
        {dir + "/file/below", "", false}, {dir, "", false},
    };
    EXPECT_EQ(doc.Storage.Directories, want);
    log = std::regex_replace(log, std::regex("(^|\n)\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "),
                             "$1");
    EXPECT_EQ(log, "Directory exists: " + dir + "\nDirectory does not exist: " + dir +
                       "/missing\nDirectory exists: " + dir + "/file\nDirectory exists: " + dir +
                       "/link\nDirectory does not exist: " + dir +
                       "/dangling\nDirectory does not exist: \nDirectory exists: " + dir +
                       "/file/below\nDirectory exists: " + dir + "\n");
}

TEST(ReadDirectories, FailuresOtherThanAbsenceKeepTheEntry) {
    std::string log;
    setLogCapture(&log);
    for (int errnum : {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOENT}) {
        ButaneYamlConfig doc;
        doc.Storage.Directories = {{"/", "", false}};
        sys::injectFault(sys::Call::Stat, errnum);
        ReadDirectories(doc);
        EXPECT_EQ(doc.Storage.Directories.size(), errnum == ENOENT ? 0u : 1u) << errnum;
    }
    sys::clearFaults();
    setLogCapture(nullptr);
}

}  // namespace
}  // namespace brindle
