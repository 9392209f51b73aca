// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "platform/file_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

using namespace testing_support;
namespace fsx = std::filesystem;

std::string textOf(const std::string& path) {
    std::string out;
    EXPECT_TRUE(succeeded(readFile(path, out)));
    return out;
}

Status writeWhole(const std::string& target, std::string_view text, Naming how = Naming::Replace,
                  WriteKind kind = WriteKind::Rewrite) {
    FileWriter w;
    if (Status s = createFile(w, target, 0644, kind); !s.ok()) return s;
    if (Status s = writeData(w, text); !s.ok()) return s;
    if (Status s = flushFile(w); !s.ok()) return s;
    return nameFile(w, target, how);
}

// Until it is named the file has no name at all: the directory shows only what was there.
TEST(FileWriter, UnnamedUntilNamedAndGoneWhenDropped) {
    TempDir d;
    std::string target = d / "doc.yaml";
    {
        FileWriter w;
        ASSERT_TRUE(succeeded(createFile(w, target, 0600, WriteKind::Rewrite)));
        ASSERT_TRUE(succeeded(writeData(w, "new")));
        EXPECT_TRUE(namesIn(d.path).empty());
    }
    EXPECT_TRUE(namesIn(d.path).empty());

    // The same on a file system without unnamed files, where a random temporary name
    // stands in until the file is complete.
    sys::injectFaultAt(sys::Call::Open, EOPNOTSUPP, target);
    {
        FileWriter w;
        ASSERT_TRUE(succeeded(createFile(w, target, 0600, WriteKind::Rewrite)));
        sys::clearFaults();
        ASSERT_FALSE(w.tempPath().empty());
        EXPECT_EQ(namesIn(d.path).size(), 1u);
        EXPECT_EQ(w.tempPath().rfind(target + ".tmp-", 0), 0u);
    }
    EXPECT_TRUE(namesIn(d.path).empty());
}

TEST(FileWriter, ReplaceAndExclusiveNaming) {
    TempDir d;
    std::string target = d / "doc.yaml";
    writeText(target, "old");
    ASSERT_TRUE(succeeded(writeWhole(target, "new")));
    EXPECT_EQ(textOf(target), "new");

    // A link at the name is replaced itself, never written through.
    writeText(d / "victim", "victim");
    ASSERT_EQ(symlink((d / "victim").c_str(), (d / "link").c_str()), 0);
    ASSERT_TRUE(succeeded(writeWhole(d / "link", "via link")));
    EXPECT_EQ(textOf(d / "victim"), "victim");
    EXPECT_TRUE(fsx::is_regular_file(fsx::symlink_status(d / "link")));

    // Exclusive: a taken name is an error and the file stays for another name.
    FileWriter w;
    ASSERT_TRUE(succeeded(createFile(w, target, 0644, WriteKind::Copy)));
    ASSERT_TRUE(succeeded(writeData(w, "copy")));
    Status s = nameFile(w, target, Naming::Exclusive);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "link " + target + ": file exists");
    ASSERT_TRUE(succeeded(nameFile(w, d / "free", Naming::Exclusive)));
    EXPECT_EQ(textOf(d / "free"), "copy");
    EXPECT_EQ(textOf(target), "new");
    EXPECT_EQ(namesIn(d.path), (std::vector<std::string>{"doc.yaml", "free", "link", "victim"}));
}

// Each failed step is reported with its word for the kind of write, and the earlier file
// stays whole with nothing left beside it. Faults are planned for the target's path only.
TEST(FileWriter, FailuresKeepTheEarlierFile) {
    TempDir d;
    std::string target = d / "doc.yaml";
    struct Case {
        sys::Call call;
        int errnum;
        WriteKind kind;
        std::string word;
    } cases[] = {
        {sys::Call::Open, EACCES, WriteKind::Rewrite, "open"},
        {sys::Call::Write, ENOSPC, WriteKind::Rewrite, "write"},
        {sys::Call::Fsync, EIO, WriteKind::Rewrite, "close"},
        {sys::Call::Fsync, EIO, WriteKind::Copy, "fsync"},
        {sys::Call::Linkat, EMLINK, WriteKind::Rewrite, "open"},
        {sys::Call::Linkat, EMLINK, WriteKind::Copy, "rename"},
        {sys::Call::Close, EIO, WriteKind::Document, "close"},
        {sys::Call::Rename, EXDEV, WriteKind::Rewrite, "open"},
        {sys::Call::Rename, EXDEV, WriteKind::Copy, "rename"},
    };
    for (const Case& c : cases) {
        writeText(target, "old");
        sys::injectFaultAt(c.call, c.errnum, target);
        Status s = writeWhole(target, "new", Naming::Replace, c.kind);
        sys::clearFaults();
        ASSERT_FALSE(s.ok()) << c.word;
        EXPECT_EQ(s.text(), c.word + " " + target + ": " + errnoText(c.errnum));
        EXPECT_EQ(textOf(target), "old") << c.word;
        EXPECT_EQ(namesIn(d.path), std::vector<std::string>{"doc.yaml"}) << c.word;
    }
}

TEST(FileWriter, NamesUpToTheLongestFit) {
    TempDir d;
    for (size_t len : {242u, 243u, 255u}) {
        std::string target = d.path + "/" + std::string(len, 'n');
        ASSERT_TRUE(succeeded(writeWhole(target, "x"))) << len;
        EXPECT_EQ(textOf(target), "x");
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }
    EXPECT_TRUE(namesIn(d.path).empty());

    // A name too long to exist fails when it is given, under the target's own name.
    std::string target = d.path + "/" + std::string(256, 'n');
    Status s = writeWhole(target, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "open " + target + ": file name too long");
    EXPECT_TRUE(namesIn(d.path).empty());
}

TEST(FileWriter, DirectoryAtTargetOrNulInPath) {
    TempDir d;
    std::string target = d / "sub";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((target + "/x").c_str(), 0755), 0);
    for (Naming how : {Naming::Replace, Naming::ReplaceEmpty}) {
        Status s = writeWhole(target, "x", how);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.text(), "open " + target + ": is a directory");
    }
    // Only ReplaceEmpty makes an empty directory give way.
    std::string empty = d / "empty";
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    Status s = writeWhole(empty, "x");
    EXPECT_EQ(s.text(), "open " + empty + ": is a directory");
    ASSERT_TRUE(succeeded(writeWhole(empty, "x", Naming::ReplaceEmpty)));
    EXPECT_EQ(textOf(empty), "x");
    ASSERT_EQ(::unlink(empty.c_str()), 0);

    std::string nul = d / std::string("a\0b", 3);
    s = writeWhole(nul, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "open " + nul + ": invalid argument");
    EXPECT_EQ(namesIn(d.path), std::vector<std::string>{"sub"});
}

// Taken names in two directories are replaced each through a temporary of its own
// directory, one for all the files there: a temporary is never renamed into another.
TEST(FileWriter, ReplacementsGoThroughTheirOwnDirectorysTemporary) {
    TempDir d;
    ASSERT_EQ(::mkdir((d / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((d / "b").c_str(), 0755), 0);
    std::vector<std::string> paths = {d / "a/1", d / "b/1", d / "a/2", d / "b/2"};
    for (const std::string& p : paths) writeText(p, "old");
    if (!sys::startRecording()) GTEST_SKIP() << "a build without the recorder";
    for (const std::string& p : paths) ASSERT_TRUE(succeeded(writeWhole(p, "new")));
    std::set<std::string> temps;
    for (const sys::Recorded& r : sys::stopRecording()) {
        if (r.call != sys::Call::Rename) continue;
        EXPECT_EQ(parentDirOf(r.from), parentDirOf(r.path)) << r.from << " -> " << r.path;
        temps.insert(r.from);
    }
    EXPECT_EQ(temps.size(), 2u);
    for (const std::string& p : paths) EXPECT_EQ(textOf(p), "new");
    EXPECT_EQ(namesIn(d / "a"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace brindle
