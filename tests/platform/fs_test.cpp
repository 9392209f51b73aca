#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

using testing_support::TempDir;

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ReadFile, ContentsAndErrors) {
    TempDir d;
    std::string out;
    put(d.path + "/a", "hello\nworld");
    ASSERT_TRUE(succeeded(readFile(d.path + "/a", out)));
    EXPECT_EQ(out, "hello\nworld");

    Status err = readFile(d.path + "/missing", out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open " + d.path + "/missing: no such file or directory");
    EXPECT_EQ(err.code(), ENOENT);

    err = readFile(d.path, out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "read " + d.path + ": is a directory");

    sys::injectFault(sys::Call::Read, EIO);
    err = readFile(d.path + "/a", out);
    sys::clearFaults();
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "read " + d.path + "/a: input/output error");
}

// A path from a document may hold a NUL byte. It names no file: every operation fails
// with "invalid argument" instead of acting on the existing file before the NUL.
TEST(FileOperations, PathWithANulByteNamesNoFile) {
    TempDir d;
    put(d.path + "/a", "old");
    const std::string nul = d.path + "/a" + std::string(1, '\0') + "b";
    std::string out;
    struct stat st {};
    Status err = readFile(nul, out);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open " + nul + ": invalid argument");
    err = statPath(nul, st);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "stat " + nul + ": invalid argument");
    err = lstatPath(nul, st);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "lstat " + nul + ": invalid argument");
}

// Privacy follows the way to a file: a world-readable file behind a directory others cannot
// search is as closed to them as one without the read bit.
TEST(OthersCanRead, FollowsEveryDirectoryOnTheWay) {
    TempDir d;
    chmod(d.path.c_str(), 0755);
    auto dir = [&](const std::string& name, mode_t mode) {
        mkdir((d / name).c_str(), 0700);
        chmod((d / name).c_str(), mode);
    };
    auto file = [&](const std::string& name, mode_t mode) {
        put(d / name, "x");
        chmod((d / name).c_str(), mode);
    };
    auto link = [&](const std::string& name, const std::string& to) { symlink(to.c_str(), (d / name).c_str()); };
    dir("pub", 0755);
    dir("priv", 0700);
    dir("searchonly", 0711);
    dir("noexec", 0754);
    file("pub/open", 0644);
    file("pub/closed", 0640);
    file("priv/open", 0644);
    file("searchonly/open", 0604);
    file("noexec/open", 0644);
    link("pub/to-priv", d / "priv/open");
    link("priv/to-pub", d / "pub/open");
    link("pub/relative", "../searchonly/open");
    link("pub/via-priv-dir", "../priv");
    link("pub/dangling", "nowhere");
    link("pub/loop", "loop");

    struct Case {
        std::string path;
        bool want;
    } cases[] = {
        {d / "pub/open", true},
        {d / "pub/closed", false},
        {d / "priv/open", false},
        {d / "searchonly/open", true},
        {d / "noexec/open", false},
        {d / "pub/to-priv", false},
        {d / "priv/to-pub", false},
        {d / "pub/relative", true},
        {d / "pub/via-priv-dir/open", false},
        {d / "pub//./open", true},
        {d / "pub/../pub/open", true},
        {d / "priv/../pub/open", false},
        {d / "pub/dangling", false},
        {d / "pub/loop", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(othersCanRead(c.path), c.want) << c.path;
    // The same answers when one caller keeps what it learnt over all the paths.
    SearchableDirs known;
    for (const Case& c : cases) EXPECT_EQ(othersCanRead(c.path, known), c.want) << c.path << " (shared)";

    // A relative path goes through the working directory and every directory above it.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir((d / "pub").c_str()), 0);
    EXPECT_TRUE(othersCanRead("open"));
    EXPECT_FALSE(othersCanRead("closed"));
    ASSERT_EQ(chdir((d / "priv").c_str()), 0);
    EXPECT_FALSE(othersCanRead("to-pub"));
    EXPECT_FALSE(othersCanRead("../pub/open"));
    ASSERT_EQ(chdir(old), 0);

    // A step that cannot be checked counts as closed.
    sys::injectFault(sys::Call::Lstat, EIO, 0, 1);
    EXPECT_FALSE(othersCanRead(d / "pub/open"));
    sys::clearFaults();
}

TEST(ParentDir, Forms) {
    EXPECT_EQ(parentDirOf("a.yaml"), ".");
    EXPECT_EQ(parentDirOf("/a"), "/");
    EXPECT_EQ(parentDirOf("/etc/app/x"), "/etc/app");
}

}  // namespace
}  // namespace brindle
