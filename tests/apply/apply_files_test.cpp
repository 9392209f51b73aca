// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "apply/apply_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "data_table.h"
#include "platform/file_writer.h"
#include "platform/ordered_work.h"
#include "platform/write_pipeline.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

namespace fsx = std::filesystem;
using namespace testing_support;

TEST(UncommentYAMLInlineContent, TrimsEveryLineAndDropsOneMark) {
    for (const DataRow& row : readDataTable("proxy_uncomment.txt")) {
        ASSERT_EQ(row.fields.size(), 2u) << "proxy_uncomment.txt:" << row.line;
        EXPECT_EQ(escapedText(uncommentYAMLInlineContent(row.fields[0])), escapedText(row.fields[1]))
            << "proxy_uncomment.txt:" << row.line;
    }
}

class ApplyFilesTest : public FilePassTest<ApplyFiles> {
protected:
    ApplyFilesTest() : FilePassTest("/tmp/apply_files_test.XXXXXX") {}
};

TEST_F(ApplyFilesTest, EmptyListDoesNothing) {
    EXPECT_EQ(run({}), "");
    EXPECT_TRUE(names().empty());
}

TEST_F(ApplyFilesTest, ModesAreExactWhateverTheUmask) {
    struct Case {
        const char* mode;
        mode_t want;
        bool fallsBack;
    } cases[] = {
        {"0600", 0600, false}, {"0755", 0755, false}, {"04755", 0755, false},
        {"755", 0363, false}, {"0o777", 0777, false},
        {"0x8001ed", 04755, false},  // bit 23: set-user-ID
        {"0o2000", 0, false},        // a non-zero number whose host bits are none
        {"0", 0, false}, {"000", 0, false},  // as captured from a file with no bits
        {"", 0644, true}, {"abc", 0644, true},
        {"4294967296", 0644, true},
    };
    umask(077);
    std::vector<FileEntry> entries;
    std::string want;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string path = p("f" + std::to_string(i));
        entries.push_back({path, cases[i].mode, {"body " + std::to_string(i)}, false});
        if (cases[i].fallsBack) want += "Invalid or no mode setted for " + path + ", using default.\n";
        want += "File written from YAML config: " + path + "\n";
    }
    EXPECT_EQ(run(entries), want);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string rel = "f" + std::to_string(i);
        EXPECT_EQ(modeOf(rel), cases[i].want) << "mode " << cases[i].mode;
        EXPECT_EQ(read(rel), "body " + std::to_string(i));
    }
}

TEST_F(ApplyFilesTest, ReplacesWhatStoodAtThePath) {
    std::ofstream(p("target")) << "target";
    std::ofstream(p("old")) << "old contents that are longer";
    ASSERT_EQ(chmod(p("old").c_str(), 0600), 0);
    ASSERT_EQ(symlink(p("target").c_str(), p("link").c_str()), 0);
    ASSERT_EQ(mkdir(p("emptydir").c_str(), 0755), 0);
    std::string log = run({{p("old"), "0644", {"new"}, false},
                           {p("link"), "0644", {"via link"}, false},
                           {p("emptydir"), "0644", {""}, false},
                           {p("twice"), "0600", {"first"}, false},
                           {p("twice"), "0640", {"second"}, false},
                           {p("hash"), "0644", {"# kept\n"}, false}});
    EXPECT_EQ(read("old"), "new");
    EXPECT_EQ(modeOf("old"), 0644u);
    EXPECT_TRUE(fsx::is_regular_file(fsx::symlink_status(p("link"))));
    EXPECT_EQ(read("link"), "via link");
    EXPECT_EQ(read("target"), "target");
    EXPECT_TRUE(fsx::is_regular_file(fsx::symlink_status(p("emptydir"))));
    EXPECT_EQ(read("emptydir"), "");
    EXPECT_EQ(read("twice"), "second");
    EXPECT_EQ(modeOf("twice"), 0640u);
    EXPECT_EQ(read("hash"), "# kept\n");  // only the proxy file is uncommented
    EXPECT_EQ(names(), (std::vector<std::string>{"emptydir", "hash", "link", "old", "target",
                                                 "twice"}));
}

TEST_F(ApplyFilesTest, FailuresAreFatalAndKeepTheOldFile) {
    std::ofstream(p("conf")) << "old";
    ASSERT_EQ(chmod(p("conf").c_str(), 0640), 0);
    // An access list to carry over, so that setting it can fail too.
    ASSERT_TRUE(giveNamedAccessList(p("conf")));
    ASSERT_EQ(mkdir(p("full").c_str(), 0755), 0);
    std::ofstream(p("full/x")) << "x";
    // Faults are planned for the failing entry's path, so no other call can take them.
    struct Case {
        std::string path;
        sys::Call call;
        int errnum;
        std::string fatal;
    } cases[] = {
        {p("missing/f"), sys::Call::kCount, 0, "open " + p("missing/f") + ": no such file or directory"},
        {p("full"), sys::Call::kCount, 0, "open " + p("full") + ": is a directory"},
        {p("conf"), sys::Call::Open, EACCES, "open " + p("conf") + ": permission denied"},
        {p("conf"), sys::Call::Write, ENOSPC, "write " + p("conf") + ": no space left on device"},
        {p("conf"), sys::Call::Fchmod, EPERM, "chmod " + p("conf") + ": operation not permitted"},
        {p("conf"), sys::Call::Fstat, EIO, "close " + p("conf") + ": input/output error"},
        {p("conf"), sys::Call::Close, EIO, "close " + p("conf") + ": input/output error"},
        {p("conf"), sys::Call::Rename, EXDEV, "open " + p("conf") + ": invalid cross-device link"},
        {p("conf"), sys::Call::Getxattr, EIO, "getxattr " + p("conf") + ": input/output error"},
        {p("conf"), sys::Call::Setxattr, EPERM, "setxattr " + p("conf") + ": operation not permitted"},
    };
    for (const Case& c : cases) {
        if (c.call != sys::Call::kCount) sys::injectFaultAt(c.call, c.errnum, c.path);
        ButaneYamlConfig doc;
        doc.Storage.Files = {{p("before"), "0644", {"before"}, false},
                             {c.path, "", {"new contents"}, false},
                             {p("never"), "0644", {""}, false}};
        // The earlier entry is in place and logged, then the failing entry's lines.
        std::string want = "File written from YAML config: " + p("before") + "\n" +
                           "Invalid or no mode setted for " + c.path + ", using default.\n" +
                           c.fatal + "\n";
        EXPECT_EXIT(ApplyFiles(doc), testing::ExitedWithCode(1), lastLines(want)) << c.fatal;
        sys::clearFaults();
        // The old file, its mode and the non-empty directory are untouched; no temporary
        // file and nothing of the later entry.
        EXPECT_EQ(read("conf"), "old");
        EXPECT_EQ(modeOf("conf"), 0640u);
        EXPECT_EQ(read("before"), "before");
        EXPECT_EQ(names(), (std::vector<std::string>{"before", "conf", "full"})) << c.fatal;
        EXPECT_EQ(read("full/x"), "x");
        ASSERT_EQ(unlink(p("before").c_str()), 0);
    }

    // An empty directory gives way only to a file written in full.
    ASSERT_EQ(mkdir(p("empty").c_str(), 0755), 0);
    sys::injectFaultAt(sys::Call::Write, ENOSPC, p("empty"));
    ButaneYamlConfig doc;
    doc.Storage.Files = {{p("empty"), "0644", {"x"}, false}};
    EXPECT_EXIT(ApplyFiles(doc), testing::ExitedWithCode(1),
                lastLines("write " + p("empty") + ": no space left on device\n"));
    EXPECT_TRUE(fsx::is_directory(p("empty")));
}

TEST_F(ApplyFilesTest, ManyFilesKeepListOrderAcrossFlushes) {
    // Batches of 64: each is flushed while the next is written, so the list spans ten.
    setBatchFileLimit(64);
    std::vector<FileEntry> entries;
    std::string want;
    for (int i = 0; i < 600; ++i) {
        std::string path = p("f" + std::to_string(i));
        bool bad = i % 7 == 0;
        entries.push_back({path, bad ? "x" : "0600", {std::to_string(i)}, false});
        if (bad) want += "Invalid or no mode setted for " + path + ", using default.\n";
        want += "File written from YAML config: " + path + "\n";
    }
    EXPECT_EQ(run(entries), want);
    EXPECT_EQ(read("f599"), "599");
    EXPECT_EQ(modeOf("f7"), 0644u);
    EXPECT_EQ(names().size(), 600u);

    // A failure late in the list, at each step of a write: every earlier file is in place,
    // no later one, and nothing is left over, whichever batch was being written meanwhile.
    struct Case {
        sys::Call call;
        std::string at;       // the path the fault is planned for
        std::string fatal;    // the last line
        size_t placed;        // files in place after the run
    } cases[] = {
        {sys::Call::Fchmod, p("f299"), "chmod " + p("f299") + ": operation not permitted", 299},
        // A batch's flush fails for all its files: the first of them is reported.
        {sys::Call::Syncfs, p("f256"), "close " + p("f256") + ": operation not permitted", 256},
        // The name is free, so the file is linked to it directly.
        {sys::Call::Linkat, p("f300"), "open " + p("f300") + ": operation not permitted", 300},
    };
    // The same whether the files are written on one thread or, ahead of their naming, on two.
    for (WorkThreads mode : {WorkThreads::One, WorkThreads::Two}) {
        setWorkThreads(mode);
        for (const Case& c : cases) {
            fsx::remove_all(dir.path);
            ASSERT_EQ(mkdir(dir.path.c_str(), 0700), 0);
            sys::injectFaultAt(c.call, EPERM, c.at);
            ButaneYamlConfig doc;
            doc.Storage.Files = entries;
            std::string before = entries[c.placed - 1].Path;
            EXPECT_EXIT(ApplyFiles(doc), testing::ExitedWithCode(1),
                        lastLines("File written from YAML config: " + before + "\n" + c.fatal + "\n"))
                << c.fatal;
            sys::clearFaults();
            EXPECT_EQ(names().size(), c.placed) << c.fatal;
            EXPECT_EQ(read("f" + std::to_string(c.placed - 1)), std::to_string(c.placed - 1));
        }
    }
    setWorkThreads(WorkThreads::Auto);
}

// Every file under root: its path below root, its type and mode, and a file's contents.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fsx::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
        std::string what = std::to_string(st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            what += ":" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        tree[e.path().string().substr(root.size())] = what;
    }
    return tree;
}

TEST_F(ApplyFilesTest, TwoThreadsWriteWhatThePlainLoopWrites) {
    setBatchFileLimit(16);
    std::mt19937 rng(11);
    const char* modes[] = {"0600", "0644", "0755", "0", "x", "", "04755"};
    std::vector<FileEntry> entries;
    for (int i = 0; i < 300; ++i) {
        std::string path = p("d" + std::to_string(rng() % 4) + "/f" + std::to_string(rng() % 200));
        // Sizes around the one from which a file's write-back starts early.
        size_t size = rng() % 5 == 0 ? rng() % (300u << 10) : rng() % 300;
        std::string contents(size, static_cast<char>('a' + rng() % 26));
        entries.push_back({path, modes[rng() % 7], {contents}, false});
    }
    // What stands before each run: old files at some paths, empty directories at others.
    auto prepare = [&] {
        fsx::remove_all(dir.path);
        ASSERT_EQ(mkdir(dir.path.c_str(), 0700), 0);
        for (int d = 0; d < 4; ++d) ASSERT_EQ(mkdir(p("d" + std::to_string(d)).c_str(), 0755), 0);
        for (int f = 0; f < 200; f += 3) std::ofstream(p("d1/f" + std::to_string(f))) << "old";
        for (int f = 1; f < 200; f += 7) ASSERT_EQ(mkdir(p("d2/f" + std::to_string(f)).c_str(), 0755), 0);
    };
    std::string logs[2];
    std::map<std::string, std::string> trees[2];
    WorkThreads runs[] = {WorkThreads::One, WorkThreads::Two};
    for (int r = 0; r < 2; ++r) {
        prepare();
        setWorkThreads(runs[r]);
        logs[r] = run(entries);
        trees[r] = treeOf(dir.path);
    }
    setWorkThreads(WorkThreads::Auto);
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_TRUE(trees[1] == trees[0]);  // megabytes: no dump on failure
    EXPECT_NE(logs[0].find("using default."), std::string::npos);
}

}  // namespace
}  // namespace brindle
