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

    AtomicFile f;
    err = atomicOpen(f, nul, 0644);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open " + nul + ": invalid argument");
    // The file before the NUL is untouched, and nothing else was made beside it.
    ASSERT_TRUE(succeeded(readFile(d.path + "/a", out)));
    EXPECT_EQ(out, "old");
    EXPECT_EQ(std::system(("test $(ls -A '" + d.path + "' | wc -l) = 1").c_str()), 0);
}

TEST(AtomicFile, ReplacesAndKeepsOldOnFailure) {
    TempDir d;
    std::string target = d.path + "/doc.yaml";
    put(target, "old");
    ::chmod(target.c_str(), 0640);

    AtomicFile f;
    ASSERT_TRUE(succeeded(atomicOpen(f, target, 0644)));
    ASSERT_TRUE(succeeded(atomicWrite(f, "new")));
    sys::injectFault(sys::Call::Fsync, EIO);
    Status err = atomicCommit(f);
    sys::clearFaults();
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "close " + target + ": input/output error");
    std::string out;
    ASSERT_TRUE(succeeded(readFile(target, out)));
    EXPECT_EQ(out, "old");

    ASSERT_TRUE(succeeded(atomicOpen(f, target, 0644)));
    ASSERT_TRUE(succeeded(atomicWrite(f, "new")));
    ASSERT_TRUE(succeeded(atomicCommit(f)));
    ASSERT_TRUE(succeeded(readFile(target, out)));
    EXPECT_EQ(out, "new");
    // Nothing but the target is left in the directory.
    EXPECT_EQ(std::system(("test $(ls -A '" + d.path + "' | wc -l) = 1").c_str()), 0);
}

TEST(AtomicFile, TargetNamesUpToTheLongestFit) {
    TempDir d;
    for (size_t len : {242u, 243u, 255u}) {
        std::string target = d.path + "/" + std::string(len, 'n');
        AtomicFile f;
        ASSERT_TRUE(succeeded(atomicOpen(f, target, 0644))) << len;
        ASSERT_TRUE(succeeded(atomicWrite(f, "x")));
        ASSERT_TRUE(succeeded(atomicCommit(f))) << len;
        std::string out;
        ASSERT_TRUE(succeeded(readFile(target, out)));
        EXPECT_EQ(out, "x");
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + d.path + "')\"").c_str()), 0);

    // A name too long to exist fails when it is put in place, under the target's own name.
    std::string target = d.path + "/" + std::string(256, 'n');
    AtomicFile f;
    ASSERT_TRUE(succeeded(atomicOpen(f, target, 0644)));
    Status err = atomicCommit(f);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open " + target + ": file name too long");
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + d.path + "')\"").c_str()), 0);
}

TEST(AtomicFile, DirectoryAtTargetIsAnOpenError) {
    TempDir d;
    std::string target = d.path + "/sub";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((target + "/x").c_str(), 0755), 0);
    AtomicFile f;
    ASSERT_TRUE(succeeded(atomicOpen(f, target, 0644)));
    ASSERT_TRUE(succeeded(atomicWrite(f, "x")));
    Status err = atomicCommit(f);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open " + target + ": is a directory");
}

TEST(ParentDir, Forms) {
    EXPECT_EQ(parentDirOf("a.yaml"), ".");
    EXPECT_EQ(parentDirOf("/a"), "/");
    EXPECT_EQ(parentDirOf("/etc/app/x"), "/etc/app");
}

}  // namespace
}  // namespace brindle
