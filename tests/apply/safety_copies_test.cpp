// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "apply/safety_copies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_writer.h"
#include "platform/write_pipeline.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

namespace fsx = std::filesystem;
using namespace testing_support;

class SafetyCopiesTest : public FilePassTest<MakeSafetyCopies> {
protected:
    SafetyCopiesTest() : FilePassTest("/tmp/safety_copies_test.XXXXXX") {}
    // The copy name the run will use now; waits out the last seconds of a minute so a
    // test's run cannot straddle a minute boundary.
    std::string nameNow(const std::string& path) {
        while (time(nullptr) % 60 >= 58) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return safetyCopyName(path, time(nullptr));
    }
};

TEST_F(SafetyCopiesTest, CopyNameIsLocalMinuteStamp) {
    const char* tz = getenv("TZ");
    std::string oldTz = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(safetyCopyName("/etc/hosts", 1738345500), "/etc/hosts-2501311745.bak");
    EXPECT_EQ(safetyCopyName("rel", 1738345559), "rel-2501311745.bak");
    if (tz) setenv("TZ", oldTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST_F(SafetyCopiesTest, CopyFileCarriesContentsAndExactBits) {
    writeFile("private", "secret\n", 0600);
    writeFile("setuid", "#!/bin/sh\n", 04755);
    writeFile("big", std::string(300 * 1024, 'z'), 0640);
    ASSERT_EQ(symlink(p("private").c_str(), p("link").c_str()), 0);
    umask(0);  // the umask plays no part in the finished copy's bits
    for (const char* name : {"private", "setuid", "big"}) {
        ASSERT_TRUE(succeeded(CopyFile(p(name), p(std::string(name) + ".bak")))) << name;
        EXPECT_EQ(read(std::string(name) + ".bak"), read(name));
        EXPECT_EQ(modeOf(std::string(name) + ".bak"), modeOf(name));
    }
    // Through a link: a regular file with the link target's contents and bits.
    ASSERT_TRUE(succeeded(CopyFile(p("link"), p("link.bak"))));
    EXPECT_TRUE(fsx::is_regular_file(fsx::symlink_status(p("link.bak"))));
    EXPECT_EQ(read("link.bak"), "secret\n");
    EXPECT_EQ(modeOf("link.bak"), 0600u);
}

TEST_F(SafetyCopiesTest, CopyFileCreatesMissingParent) {
    writeFile("src", "x");
    umask(027);
    ASSERT_TRUE(succeeded(CopyFile(p("src"), p("new/deeper/src.bak"))));
    EXPECT_EQ(modeOf("new"), 0750u);
    EXPECT_EQ(modeOf("new/deeper"), 0750u);
    EXPECT_EQ(read("new/deeper/src.bak"), "x");
}

TEST_F(SafetyCopiesTest, CopyFileNeverTouchesWhatIsAtANewTarget) {
    writeFile("src", "new");
    writeFile("victim", "victim", 0644);
    writeFile("taken", "old copy", 0600);
    ASSERT_EQ(symlink(p("victim").c_str(), p("link").c_str()), 0);
    ASSERT_EQ(symlink(p("nowhere").c_str(), p("dangling").c_str()), 0);
    for (const char* target : {"taken", "link", "dangling"}) {
        Status err = CopyFile(p("src"), p(target));
        ASSERT_FALSE(err.ok()) << target;
        EXPECT_EQ(err.text(), "link " + p(target) + ": file exists");
        EXPECT_EQ(err.code(), EEXIST);
    }
    EXPECT_EQ(read("taken"), "old copy");
    EXPECT_EQ(read("victim"), "victim");
    EXPECT_FALSE(existsNoFollow(p("nowhere")));
    EXPECT_EQ(allNames(), (std::vector<std::string>{"dangling", "link", "src", "taken", "victim"}));

    // Replace puts a fresh file in the name's place, a link there included.
    ASSERT_TRUE(succeeded(CopyFile(p("src"), p("link"), CopyTarget::Replace)));
    EXPECT_TRUE(fsx::is_regular_file(fsx::symlink_status(p("link"))));
    EXPECT_EQ(read("link"), "new");
    EXPECT_EQ(read("victim"), "victim");
}

TEST_F(SafetyCopiesTest, FailedCopyLeavesNothingBehind) {
    writeFile("src", "contents");
    ASSERT_TRUE(giveNamedAccessList(p("src")));  // to be carried over, or fail to be
    ASSERT_EQ(mkdir(p("adir").c_str(), 0755), 0);
    struct Case {
        sys::Call call;
        int errnum;
        std::string text;
    } cases[] = {
        {sys::Call::Open, ENOSPC, "open " + p("sub/c.bak") + ": no space left on device"},
        {sys::Call::Write, ENOSPC, "write " + p("sub/c.bak") + ": no space left on device"},
        {sys::Call::Read, EIO, "read " + p("src") + ": input/output error"},
        {sys::Call::Fchmod, EPERM, "chmod " + p("sub/c.bak") + ": operation not permitted"},
        {sys::Call::Fsync, EIO, "fsync " + p("sub/c.bak") + ": input/output error"},
        {sys::Call::Linkat, EMLINK, "link " + p("sub/c.bak") + ": too many links"},
        {sys::Call::Getxattr, EIO, "getxattr " + p("src") + ": input/output error"},
        {sys::Call::Setxattr, EPERM, "setxattr " + p("sub/c.bak") + ": operation not permitted"},
    };
    for (const Case& c : cases) {
        // Planned for the copy's path (the source's for its reads), so no other call takes it.
        bool onSource = c.call == sys::Call::Read || c.call == sys::Call::Getxattr;
        sys::injectFaultAt(c.call, c.errnum, onSource ? p("src") : p("sub/c.bak"));
        Status err = CopyFile(p("src"), p("sub/c.bak"));
        sys::clearFaults();
        ASSERT_FALSE(err.ok()) << c.text;
        EXPECT_EQ(err.text(), c.text);
        // Neither the copy, nor its temporary file, nor the directory made for it.
        EXPECT_EQ(allNames(), (std::vector<std::string>{"adir", "src"})) << c.text;
    }
    // A directory as the source opens but cannot be read.
    Status err = CopyFile(p("adir"), p("adir.bak"));
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "read " + p("adir") + ": is a directory");
    EXPECT_EQ(allNames(), (std::vector<std::string>{"adir", "src"}));
}

TEST_F(SafetyCopiesTest, CopyIsOwnerOnlyWhileBeingWritten) {
    // A FIFO as the source holds the copy open mid-way, so its mode can be looked at.
    ASSERT_EQ(mkfifo(p("fifo").c_str(), 0644), 0);
    umask(0);
    mode_t seen = 0;
    std::thread writer([&] {
        std::ofstream out(p("fifo"));
        // The copy has no name yet: it is found among this process's open files.
        for (int i = 0; i < 500 && !seen; ++i) {
            for (auto& e : fsx::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                std::string to = fsx::read_symlink(e.path(), ec).string();
                if (!ec && to.rfind(dir.path + "/#", 0) == 0) {
                    struct stat st {};
                    if (stat(e.path().c_str(), &st) == 0) seen = (st.st_mode & 07777) | 010000;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        out << "data";
    });
    Status err = CopyFile(p("fifo"), p("fifo.bak"));
    writer.join();
    ASSERT_TRUE(succeeded(err));
    ASSERT_TRUE(seen & 010000) << "temporary file never seen";
    EXPECT_EQ(seen & 07777, 0600u);
    EXPECT_EQ(modeOf("fifo.bak"), 0644u);
    EXPECT_EQ(read("fifo.bak"), "data");
}

TEST_F(SafetyCopiesTest, CopiesOnlyForOverwriteAndLogsEachOutcome) {
    writeFile("a.conf", "A");
    writeFile("b.conf", "B");
    EXPECT_EQ(run({}), "");
    std::string a = nameNow(p("a.conf"));
    EXPECT_EQ(run({{p("a.conf"), "", {"x"}, true},
                   {p("b.conf"), "", {"x"}, false},
                   {p("missing"), "", {"x"}, true}}),
              "File backed up: " + a + "\n" + "Source file does not exist: " + p("missing") + "\n");
    EXPECT_EQ(readText(a), "A");
    EXPECT_EQ(allNames(), (std::vector<std::string>{"a.conf", fsx::path(a).filename().string(), "b.conf"}));
}

// A file that exists but cannot be copied is logged with the real error; the other copies
// are still made, then the run ends before any listed file could be rewritten.
TEST_F(SafetyCopiesTest, AFailedCopyOfAnExistingFileEndsTheRun) {
    writeFile("a.conf", "A");
    writeFile("b.conf", "B");
    writeFile("c.conf", "C");
    ASSERT_EQ(mkdir(p("adir").c_str(), 0755), 0);
    std::string b = nameNow(p("b.conf"));
    std::string c = nameNow(p("c.conf"));
    sys::injectFaultAt(sys::Call::Open, EMFILE, p("a.conf"));
    expectFatal({{p("a.conf"), "", {"x"}, true},
                 {p("b.conf"), "", {"x"}, true},
                 {p("missing"), "", {"x"}, true},
                 {p("adir"), "", {"x"}, true},
                 {p("c.conf"), "", {"x"}, true}},
                "open " + p("a.conf") + ": too many open files\n" +
                    "File backed up: " + b + "\n" +
                    "Source file does not exist: " + p("missing") + "\n" +
                    "read " + p("adir") + ": is a directory\n" +
                    "File backed up: " + c + "\n" +
                    "Safety copy failed, no listed file was written: open " + p("a.conf") +
                    ": too many open files\n");
    EXPECT_EQ(allNames(), (std::vector<std::string>{"a.conf", "adir", "b.conf", fsx::path(b).filename().string(),
                                                 "c.conf", fsx::path(c).filename().string()}));
}

TEST_F(SafetyCopiesTest, EarlierCopiesAreKeptAndThisRunsCopyIsReplaced) {
    writeFile("f", "first");
    std::string name = nameNow(p("f"));
    std::string base = name.substr(0, name.size() - 4);
    // Names taken before this run: an earlier copy and a dangling link.
    std::ofstream(name) << "earlier run";
    ASSERT_EQ(symlink(p("nowhere").c_str(), (base + "-2.bak").c_str()), 0);

    EXPECT_EQ(run({{p("f"), "", {""}, true}}), "File backed up: " + base + "-3.bak\n");
    EXPECT_EQ(readText(base + "-3.bak"), "first");

    // Listed again in the same run: this run's copy is replaced, the others stay.
    writeFile("f", "second");
    EXPECT_EQ(run({{p("f"), "", {""}, true}}), "File backed up: " + base + "-3.bak\n");
    EXPECT_EQ(readText(base + "-3.bak"), "second");
    EXPECT_EQ(readText(name), "earlier run");
    EXPECT_FALSE(existsNoFollow(p("nowhere")));

    // A failed replacement leaves this run's copy as it was.
    writeFile("f", "third");
    sys::injectFault(sys::Call::Write, ENOSPC);
    std::string e = "write " + name + ": no space left on device";
    expectFatal({{p("f"), "", {""}, true}},
                e + "\nSafety copy failed, no listed file was written: " + e + "\n");
    EXPECT_EQ(readText(base + "-3.bak"), "second");
    EXPECT_EQ(allNames().size(), 4u);  // f and three copy names, no temporary file
}

TEST_F(SafetyCopiesTest, ManyCopiesKeepListOrderAcrossFlushes) {
    // Batches of 64: each is flushed while the next is written, so the list spans ten.
    setBatchFileLimit(64);
    std::vector<FileEntry> entries;
    std::string want;
    std::string stamp = nameNow(p("x")).substr(p("x").size());
    for (int i = 0; i < 600; ++i) {
        std::string rel = "f" + std::to_string(i);
        if (i % 10 != 3) writeFile(rel, rel);
        entries.push_back({p(rel), "", {""}, true});
        want += i % 10 == 3 ? "Source file does not exist: " + p(rel) + "\n"
                            : "File backed up: " + p(rel) + stamp + "\n";
    }
    EXPECT_EQ(run(entries), want);
    EXPECT_EQ(readText(p("f599") + stamp), "f599");
    EXPECT_EQ(allNames().size(), 540u + 540u);  // the files and one copy each, nothing else

    // A failed flush of one batch fails its copies alone, each logged with the error; the
    // batches around it are kept, and then the run ends before anything is rewritten.
    fsx::remove_all(dir.path);
    ASSERT_EQ(mkdir(dir.path.c_str(), 0700), 0);
    for (int i = 0; i < 600; ++i) {
        std::string rel = "f" + std::to_string(i);
        if (i % 10 != 3) writeFile(rel, rel);
    }
    stamp = nameNow(p("x")).substr(p("x").size());
    sys::injectFaultAt(sys::Call::Syncfs, EIO, p("f128") + stamp);
    ButaneYamlConfig doc;
    doc.Storage.Files = entries;
    std::string lost = "fsync " + p("f128") + stamp + ": input/output error\n";
    EXPECT_EXIT(MakeSafetyCopies(doc), testing::ExitedWithCode(1),
                linesIn("File backed up: " + p("f127") + stamp + "\n" + lost) + ".*" +
                    linesIn("fsync " + p("f191") + stamp + ": input/output error\n" +
                            "File backed up: " + p("f192") + stamp + "\n") + ".*" +
                    lastLines("File backed up: " + p("f599") + stamp + "\n" +
                              "Safety copy failed, no listed file was written: " + lost));
    EXPECT_EQ(readText(p("f127") + stamp), "f127");
    EXPECT_FALSE(fsx::exists(p("f128") + stamp));
    EXPECT_FALSE(fsx::exists(p("f191") + stamp));
    EXPECT_EQ(readText(p("f192") + stamp), "f192");
    EXPECT_EQ(allNames().size(), 540u + 540u - 58u);  // 64 copies lost, 6 of them never made
}

TEST_F(SafetyCopiesTest, AFailedFlushStepFailsOnlyItsCopy) {
    for (const char* name : {"a", "b", "c"}) writeFile(name, name);
    std::string stamp = nameNow(p("x")).substr(p("x").size());
    // The status query of a's copy before the flush.
    sys::injectFaultAt(sys::Call::Fstat, EIO, p("a") + stamp);
    std::string e = "fsync " + p("a") + stamp + ": input/output error\n";
    expectFatal({{p("a"), "", {""}, true}, {p("b"), "", {""}, true}, {p("c"), "", {""}, true}},
                e + "File backed up: " + p("b") + stamp + "\n" + "File backed up: " + p("c") +
                    stamp + "\n" + "Safety copy failed, no listed file was written: " + e);
    EXPECT_EQ(allNames(), (std::vector<std::string>{"a", "b", "b" + stamp, "c", "c" + stamp}));
}

}  // namespace
}  // namespace brindle
