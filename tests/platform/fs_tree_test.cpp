#include "platform/fs_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

using namespace testing_support;

class FsTreeTest : public testing::Test {
protected:
    void TearDown() override { sys::clearFaults(); }
    std::string p(const std::string& rel) const { return dir / rel; }
    void writeFile(const std::string& rel, const std::string& text = "x") {
        std::ofstream(p(rel)) << text;
    }
    mode_t modeOf(const std::string& rel) const { return testing_support::modeOf(p(rel)); }
    bool exists(const std::string& rel) const { return existsNoFollow(p(rel)); }

    TempDir dir{"/tmp/fs_tree_test.XXXXXX"};
    Umask mask{0};
};

TEST_F(FsTreeTest, MakeDirAllCreatesMissingParentsWithModeLessUmask) {
    ASSERT_EQ(mkdir(p("old").c_str(), 0751), 0);
    umask(027);
    std::vector<std::string> created;
    EXPECT_TRUE(succeeded(makeDirAll(p("old/a//b/c/"), 0777, &created)));
    EXPECT_EQ(modeOf("old"), 0751u);  // existing parents keep their modes
    EXPECT_EQ(modeOf("old/a"), 0750u);
    EXPECT_EQ(modeOf("old/a/b"), 0750u);
    EXPECT_EQ(modeOf("old/a/b/c"), 0750u);
    EXPECT_EQ(created, (std::vector<std::string>{p("old/a/"), p("old/a//b"), p("old/a//b/c/")}));

    // An existing directory is success and keeps its mode.
    created.clear();
    EXPECT_TRUE(succeeded(makeDirAll(p("old"), 0700, &created)));
    EXPECT_EQ(modeOf("old"), 0751u);
    EXPECT_TRUE(created.empty());
}

TEST_F(FsTreeTest, MakeDirAllFailures) {
    writeFile("file");
    ASSERT_EQ(symlink("nowhere", p("dangling").c_str()), 0);

    Status err = makeDirAll(p("file"), 0755);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "mkdir " + p("file") + ": not a directory");

    // The failing element is the one named.
    err = makeDirAll(p("file/a/b"), 0755);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "mkdir " + p("file") + ": not a directory");

    err = makeDirAll(p("dangling"), 0755);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "mkdir " + p("dangling") + ": file exists");
    EXPECT_EQ(err.code(), EEXIST);

    err = makeDirAll("", 0755);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "mkdir : no such file or directory");

    // A mkdir that fails while the directory appears meanwhile counts as success; one that
    // fails with nothing there reports mkdir's own error.
    sys::injectFault(sys::Call::Mkdir, EACCES);
    err = makeDirAll(p("denied"), 0755);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "mkdir " + p("denied") + ": permission denied");
    ASSERT_EQ(mkdir(p("raced").c_str(), 0700), 0);
    sys::injectFault(sys::Call::Stat, ENOENT);
    sys::injectFault(sys::Call::Mkdir, EEXIST);
    EXPECT_TRUE(succeeded(makeDirAll(p("raced"), 0755)));
}

TEST_F(FsTreeTest, RemoveAllRemovesTreeButNeverFollowsLinks) {
    ASSERT_EQ(mkdir(p("outside").c_str(), 0755), 0);
    writeFile("outside/keep", "keep");
    ASSERT_EQ(mkdir(p("t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(p("t/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(p("t/sub/empty").c_str(), 0), 0);  // no bits: still removable
    ASSERT_EQ(mkdir(p("t/sub/deep").c_str(), 0755), 0);
    writeFile("t/a");
    writeFile("t/sub/deep/b");
    ASSERT_EQ(symlink(p("outside").c_str(), p("t/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(p("outside/keep").c_str(), p("t/sub/filelink").c_str()), 0);
    ASSERT_EQ(symlink("missing", p("t/dangling").c_str()), 0);

    EXPECT_TRUE(succeeded(removeAll(p("t/"))));
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(exists("outside/keep"));

    // A link to a directory as the path itself: the link goes, its target stays.
    ASSERT_EQ(symlink(p("outside").c_str(), p("link").c_str()), 0);
    EXPECT_TRUE(succeeded(removeAll(p("link"))));
    EXPECT_FALSE(exists("link"));
    EXPECT_TRUE(exists("outside/keep"));

    // Missing paths, and paths below a missing directory, are already gone.
    EXPECT_TRUE(succeeded(removeAll(p("missing"))));
    EXPECT_TRUE(succeeded(removeAll(p("missing/below"))));
}

TEST_F(FsTreeTest, RemoveAllRefusals) {
    for (std::string path : {std::string("."), p("."), p("x/.")}) {
        Status err = removeAll(path);
        ASSERT_FALSE(err.ok()) << path;
        EXPECT_EQ(err.text(), "RemoveAll " + path + ": invalid argument");
    }
    writeFile("file");
    Status err = removeAll(p("file/sub"));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "unlinkat " + p("file/sub") + ": not a directory");
    EXPECT_TRUE(exists("file"));
}

TEST_F(FsTreeTest, PathWithANulByteIsNeverCutShort) {
    ASSERT_EQ(mkdir(p("keep").c_str(), 0755), 0);
    writeFile("keep/inside");
    const std::string nul = p("keep") + std::string(1, '\0') + "x";
    Status err = removeAll(nul);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "unlinkat " + nul + ": invalid argument");
    EXPECT_TRUE(exists("keep/inside"));

    err = makeDirAll(p("new") + std::string(1, '\0') + "x", 0755);
    ASSERT_FALSE(err.ok());
    EXPECT_FALSE(exists("new"));
}

TEST_F(FsTreeTest, RemoveAllGoesOnPastAFailureAndReportsTheFirst) {
    ASSERT_EQ(mkdir(p("t").c_str(), 0755), 0);
    for (const char* name : {"a", "b", "c"}) writeFile(std::string("t/") + name);
    // Calls: the path itself is tried as file then as directory (plain unlink/rmdir), then
    // "t" through its parent (two unlinkat), then each child in turn; fail the first child.
    sys::injectFault(sys::Call::Unlinkat, EACCES, 2, 1);
    Status err = removeAll(p("t"));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.code(), EACCES);
    EXPECT_TRUE(err.text().rfind("unlinkat " + p("t/"), 0) == 0) << err.text();
    EXPECT_TRUE(err.text().find(": permission denied") != std::string::npos) << err.text();
    // Two of the three children are gone; one stays, and so does "t".
    int left = 0;
    for (const char* name : {"a", "b", "c"}) left += exists(std::string("t/") + name);
    EXPECT_EQ(left, 1);
    EXPECT_TRUE(exists("t"));

    // The directory's own failure when its entries all went.
    sys::clearFaults();
    ASSERT_TRUE(succeeded(removeAll(p("t"))));
    ASSERT_EQ(mkdir(p("t").c_str(), 0755), 0);
    writeFile("t/a");
    sys::injectFaultAt(sys::Call::Unlinkat, EBUSY, "t", 2);  // t as file, t as dir, then t emptied
    err = removeAll(p("t"));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "unlinkat " + p("t") + ": device or resource busy");
    EXPECT_FALSE(exists("t/a"));
}

}  // namespace
}  // namespace brindle
