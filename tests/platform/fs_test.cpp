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

TEST(ParentDir, Forms) {
    EXPECT_EQ(parentDirOf("a.yaml"), ".");
    EXPECT_EQ(parentDirOf("/a"), "/");
    EXPECT_EQ(parentDirOf("/etc/app/x"), "/etc/app");
}

}  // namespace
}  // namespace brindle
