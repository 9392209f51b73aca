#include "apply/apply_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support.h"

namespace brindle {
namespace {

namespace fsx = std::filesystem;
using namespace testing_support;

class ApplyDirectoriesTest : public ScratchDirTest {
protected:
    ApplyDirectoriesTest() : ScratchDirTest("/tmp/apply_directories_test.XXXXXX", 0) {}
    // Runs ApplyDirectories and returns its log without time stamps.
    std::string run(const std::vector<DirectoryEntry>& entries) {
        ButaneYamlConfig doc;
        doc.Storage.Directories = entries;
        LogCapture log;
        ApplyDirectories(doc);
        return stripStamps(log.text);
    }
    bool isRealDir(const std::string& rel) const {
        struct stat st {};
        return lstat(p(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(ApplyDirectoriesTest, EmptyListDoesNothing) { EXPECT_EQ(run({}), ""); }

TEST_F(ApplyDirectoriesTest, ModeStringsUnderUmaskZero) {
    struct Case {
        const char* mode;
        mode_t want;
        bool fallsBack;
    } cases[] = {
        {"0755", 0755, false}, {"0o755", 0755, false}, {"0x1ed", 0755, false},
        {"0b111101101", 0755, false}, {"0_755", 0755, false}, {"755", 0363, false},
        {"04755", 0755, false}, {"0", 0, false}, {"0700", 0700, false},
        {"", 0755, true}, {"0x", 0755, true}, {"+0755", 0755, true}, {" 0755", 0755, true},
        {"040000000000", 0755, true},
    };
    std::vector<DirectoryEntry> entries;
    std::string want;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string path = p("d" + std::to_string(i));
        entries.push_back({path, cases[i].mode, false});
        if (cases[i].fallsBack) want += "Invalid or no mode setted for " + path + ", using default.\n";
        want += "Directory does not exist, creating: " + path + "\n";
    }
    EXPECT_EQ(run(entries), want);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(modeOf("d" + std::to_string(i)), cases[i].want) << "mode " << cases[i].mode;
}

TEST_F(ApplyDirectoriesTest, MissingParentsGetTheModeLessUmaskAndNoChangeAfter) {
    ASSERT_EQ(mkdir(p("keep").c_str(), 0751), 0);
    umask(022);
    EXPECT_EQ(run({{p("keep/a/b"), "0777", false}, {p("keep/c/d"), "0700", false}}),
              "Directory does not exist, creating: " + p("keep/a/b") + "\n" +
                  "Directory does not exist, creating: " + p("keep/c/d") + "\n");
    EXPECT_EQ(modeOf("keep"), 0751u);
    EXPECT_EQ(modeOf("keep/a"), 0755u);
    EXPECT_EQ(modeOf("keep/a/b"), 0755u);
    EXPECT_EQ(modeOf("keep/c"), 0700u);
    EXPECT_EQ(modeOf("keep/c/d"), 0700u);
}

TEST_F(ApplyDirectoriesTest, ExistingWithoutOverwriteIsLeftAlone) {
    ASSERT_EQ(mkdir(p("d").c_str(), 0700), 0);
    std::ofstream(p("d/f")) << "x";
    std::ofstream(p("file")) << "x";
    ASSERT_EQ(mkdir(p("target").c_str(), 0700), 0);
    ASSERT_EQ(symlink(p("target").c_str(), p("link").c_str()), 0);
    EXPECT_EQ(run({{p("d"), "bad", false},
                   {p("file"), "0755", false},
                   {p("link"), "0755", false},
                   {p("file/below"), "0755", false}}),
              "Invalid or no mode setted for " + p("d") + ", using default.\n" +
                  "Directory exists, skipping: " + p("d") + "\n" +
                  "Directory exists, skipping: " + p("file") + "\n" +
                  "Directory exists, skipping: " + p("link") + "\n" +
                  "Directory exists, skipping: " + p("file/below") + "\n");
    EXPECT_EQ(modeOf("d"), 0700u);
    EXPECT_TRUE(exists("d/f"));
    EXPECT_FALSE(isRealDir("file"));
    EXPECT_FALSE(isRealDir("link"));
}

TEST_F(ApplyDirectoriesTest, OverwriteRecreatesEmptyAndNeverFollowsLinks) {
    ASSERT_EQ(mkdir(p("outside").c_str(), 0755), 0);
    std::ofstream(p("outside/keep")) << "keep";
    ASSERT_EQ(mkdir(p("d").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(p("d/sub").c_str(), 0700), 0);
    std::ofstream(p("d/sub/f")) << "x";
    ASSERT_EQ(symlink(p("outside").c_str(), p("d/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(p("outside/keep").c_str(), p("d/filelink").c_str()), 0);
    ASSERT_EQ(symlink(p("outside").c_str(), p("link").c_str()), 0);
    std::ofstream(p("file")) << "x";

    EXPECT_EQ(run({{p("d"), "0750", true}, {p("link"), "0711", true}, {p("file"), "", true}}),
              "Directory exists, overwriting: " + p("d") + "\n" +
                  "Directory exists, overwriting: " + p("link") + "\n" +
                  "Invalid or no mode setted for " + p("file") + ", using default.\n" +
                  "Directory exists, overwriting: " + p("file") + "\n");
    EXPECT_TRUE(fsx::is_empty(p("d")));
    EXPECT_EQ(modeOf("d"), 0750u);
    EXPECT_TRUE(isRealDir("link"));
    EXPECT_EQ(modeOf("link"), 0711u);
    EXPECT_TRUE(isRealDir("file"));
    EXPECT_TRUE(exists("outside/keep"));
}

TEST_F(ApplyDirectoriesTest, FailuresAreFatalWithTheOperationErrorAlone) {
    std::ofstream(p("file")) << "x";
    ASSERT_EQ(symlink("nowhere", p("dangling").c_str()), 0);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    struct Case {
        DirectoryEntry entry;
        std::string fatal;
    } cases[] = {
        {{p("dangling"), "0755", false}, "mkdir " + p("dangling") + ": file exists"},
        {{p("file/below"), "0755", true}, "unlinkat " + p("file/below") + ": not a directory"},
        {{"", "0755", false}, "mkdir : no such file or directory"},
        {{".", "0755", true}, "RemoveAll .: invalid argument"},
        {{p("file/."), "0755", true}, "RemoveAll " + p("file/.") + ": invalid argument"},
    };
    for (const Case& c : cases) {
        ButaneYamlConfig doc;
        doc.Storage.Directories = {c.entry, {p("never"), "0755", false}};
        EXPECT_EXIT(ApplyDirectories(doc), testing::ExitedWithCode(1), lastLines(c.fatal + "\n"))
            << c.entry.Path;
        EXPECT_FALSE(exists("never"));  // entries after the failing one are not handled
    }
    EXPECT_TRUE(exists("file"));
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace brindle
