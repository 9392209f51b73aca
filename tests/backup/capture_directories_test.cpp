#include "backup/capture_directories.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(CaptureDirectories, OnlyMissingPathsAreDropped) {
    TempDir scratch("/tmp/read_dirs_test.XXXXXX");
    const std::string& dir = scratch.path;
    std::ofstream(dir + "/file") << "x";
    fs::create_symlink(dir, dir + "/link");
    fs::create_symlink(dir + "/gone", dir + "/dangling");

    ButaneYamlConfig doc;
    doc.Storage.Directories = {
        {dir, "0700", true},  {dir + "/missing", "", false}, {dir + "/file", "", false},
        {dir + "/link", "", false}, {dir + "/dangling", "", false}, {"", "", false},
        {dir + "/file/below", "", false}, {dir, "", false},
    };
    LogCapture log;
    CaptureDirectories(doc);

    std::vector<DirectoryEntry> want = {
        {dir, "", false},          {dir + "/file", "", false},       {dir + "/link", "", false},
        {dir + "/file/below", "", false}, {dir, "", false},
    };
    EXPECT_EQ(doc.Storage.Directories, want);
    EXPECT_EQ(stripStamps(log.text),
              "Directory exists: " + dir + "\nDirectory does not exist: " + dir +
                  "/missing\nDirectory exists: " + dir + "/file\nDirectory exists: " + dir +
                  "/link\nDirectory does not exist: " + dir +
                  "/dangling\nDirectory does not exist: \nDirectory exists: " + dir +
                  "/file/below\nDirectory exists: " + dir + "\n");
}

TEST(CaptureDirectories, FailuresOtherThanAbsenceKeepTheEntry) {
    LogCapture log;
    for (int errnum : {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOENT}) {
        ButaneYamlConfig doc;
        doc.Storage.Directories = {{"/", "", false}};
        sys::injectFault(sys::Call::Stat, errnum);
        CaptureDirectories(doc);
        EXPECT_EQ(doc.Storage.Directories.size(), errnum == ENOENT ? 0u : 1u) << errnum;
    }
    sys::clearFaults();
}

}  // namespace
}  // namespace brindle
