#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/capture_files.h"
#include "backup/config_capture.h"
#include "backup/format_inline_yaml.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(ConfigCapture, YAMLNames) {
    for (const char* p : {"x.yaml", "/etc/a.yml", ".yaml", "/etc/.yml", "/etc/.hidden.yml",
                          "/etc/x.yaml/", "/etc/x.yaml//", "a.b.yaml"})
        EXPECT_TRUE(isYAMLName(p)) << p;
    for (const char* p : {"x.YAML", "x.yaml.bak", "x.yaml~", "/etc/yaml", "/etc/x.yaml/b",
                          "/etc/yml", "", "/", "x.yam"})
        EXPECT_FALSE(isYAMLName(p)) << p;
}

TEST(ConfigCapture, ModeStrings) {
    struct Case {
        mode_t mode;
        const char* text;
    } cases[] = {{0644, "0644"}, {0755, "0755"}, {0400, "0400"},      {044, "044"},
                 {07, "07"},     {0, "00"},      {04755, "0755"},     {01777, "0777"},
                 {S_IFREG | 0640, "0640"}};
    for (const Case& c : cases) EXPECT_EQ(captureModeString(c.mode), c.text) << c.mode;
}

class CaptureFilesTest : public testing::Test {
protected:
    void TearDown() override { sys::clearFaults(); }
    std::string file(const std::string& name, const std::string& text, mode_t mode = 0644) {
        std::string p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), mode);
        return p;
    }
    // Runs CaptureFiles over the listed entries; returns the log without time stamps.
    std::string run(ButaneYamlConfig& doc) {
        LogCapture log;
        CaptureFiles(doc);
        return stripStamps(log.text);
    }
    TempDir dir_{"/tmp/capture_files_test.XXXXXX"};
};

TEST_F(CaptureFilesTest, CapturesTextModeAndKeepsOnlyOverwrite) {
    std::string plain = file("app.conf", "\r\n\n key=1\n", 0640);
    std::string none = file("none.conf", "x", 0);
    std::string setuid = file("prog", "#!", 04711);
    std::string target = file("target.conf", "via link\n", 0600);
    std::string link = dir_ / "link.conf";
    fs::create_symlink(target, link);
    std::string missing = dir_ / "missing.conf";
    std::string below = plain + "/sub";

    ButaneYamlConfig doc;
    doc.Variant = "fcos";
    doc.Storage.Directories.push_back(DirectoryEntry{"/d", "0700", true});
    doc.Storage.Files = {
        FileEntry{plain, "0600", {"old"}, true}, FileEntry{missing, "", {}, false},
        FileEntry{none, "", {}, false},          FileEntry{dir_.path, "", {}, false},
        FileEntry{setuid, "", {}, false},        FileEntry{below, "", {}, false},
        FileEntry{link, "", {}, false},          FileEntry{plain, "", {}, false},
    };
    ButaneYamlConfig before = doc;
    std::string log = run(doc);

    std::vector<FileEntry> want = {
        FileEntry{plain, "0640", {"\r\n\n key=1\n"}, true}, FileEntry{none, "00", {"x"}, false},
        FileEntry{setuid, "0711", {"#!"}, false},       FileEntry{link, "0600", {"via link\n"}, false},
        FileEntry{plain, "0640", {"\r\n\n key=1\n"}, false},
    };
    EXPECT_EQ(doc.Storage.Files, want);
    EXPECT_EQ(log, "Config read and written: " + plain +
                       "\nFailed to open " + missing + ": no such file or directory"
                       "\nConfig read and written: " + none +
                       "\nFailed to read " + dir_.path + ": is a directory"
                       "\nConfig read and written: " + setuid +
                       "\nFailed to open " + below + ": not a directory"
                       "\nConfig read and written: " + link +
                       "\nConfig read and written: " + plain + "\n");
    // Nothing but the file list changes.
    doc.Storage.Files = before.Storage.Files;
    EXPECT_EQ(doc, before);
}

TEST_F(CaptureFilesTest, EntriesHandedOnAsCapturedKeepNoContents) {
    std::string a = file("a.conf", "first\n", 0600), b = file("b.yml", "k: [1]\n");
    ButaneYamlConfig doc;
    doc.Storage.Files = {{a, "", {}, true}, {dir_ / "missing", "", {}, false}, {b, "", {}, false}};
    std::vector<FileEntry> handed;
    LogCapture log;
    CaptureFiles(doc, [&](const FileEntry& f) { handed.push_back(f); });
    EXPECT_EQ(handed, (std::vector<FileEntry>{{a, "0600", {"first\n"}, true}, {b, "0644", {"k:\n    - 1\n"}, false}}));
    EXPECT_EQ(doc.Storage.Files, (std::vector<FileEntry>{{a, "0600", {}, true}, {b, "0644", {}, false}}));
}

TEST_F(CaptureFilesTest, EmptyListAndUnreadableFiles) {
    ButaneYamlConfig doc;
    EXPECT_EQ(run(doc), "");
    EXPECT_TRUE(doc.Storage.Files.empty());

    std::string secret = file("secret", "s");
    doc.Storage.Files = {FileEntry{secret, "", {}, false}};
    sys::injectFault(sys::Call::Open, EACCES);
    EXPECT_EQ(run(doc), "Failed to open " + secret + ": permission denied\n");
    EXPECT_TRUE(doc.Storage.Files.empty());
}

TEST_F(CaptureFilesTest, YAMLNamedFilesAreReencoded) {
    const std::string text = "b: 1   # note\na: [x,  y]\n";
    std::string encoded;
    ASSERT_TRUE(succeeded(formatInlineYAML(text, encoded)));
    ButaneYamlConfig doc;
    for (const char* name : {"x.yaml", ".hidden.yml", "x.YAML", "x.yaml.orig", "x.conf"})
        doc.Storage.Files.push_back(FileEntry{file(name, text), "", {}, false});
    run(doc);
    ASSERT_EQ(doc.Storage.Files.size(), 5u);
    EXPECT_EQ(doc.Storage.Files[0].Contents.Inline, encoded);
    EXPECT_EQ(doc.Storage.Files[1].Contents.Inline, encoded);
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(doc.Storage.Files[i].Contents.Inline, text);
}

using CaptureFilesDeathTest = CaptureFilesTest;

TEST_F(CaptureFilesDeathTest, RejectedYAMLIsFatal) {
    const std::string bad = "key: [unclosed\n";
    std::string out;
    Status err = formatInlineYAML(bad, out);
    if (err.ok()) GTEST_SKIP() << "the re-encoder accepts this text";
    ButaneYamlConfig doc;
    doc.Storage.Files = {FileEntry{file("bad.yaml", bad), "", {}, false}};
    EXPECT_EXIT(CaptureFiles(doc), testing::ExitedWithCode(1),
                "Failed to format YAML: ");
    // The same text under another name is captured as it stands.
    doc.Storage.Files = {FileEntry{file("bad.conf", bad), "", {}, false}};
    run(doc);
    ASSERT_EQ(doc.Storage.Files.size(), 1u);
    EXPECT_EQ(doc.Storage.Files[0].Contents.Inline, bad);
}

TEST_F(CaptureFilesDeathTest, StatFailureAfterTheReadIsFatal) {
    std::string p = file("a.conf", "a");
    ButaneYamlConfig doc;
    doc.Storage.Files = {FileEntry{p, "", {}, false}};
    EXPECT_EXIT(
        {
            sys::injectFault(sys::Call::Stat, EIO);
            CaptureFiles(doc);
        },
        testing::ExitedWithCode(1), "Failed to stat file " + p + ": stat " + p + ": input/output error");
}

// Capture decides who may read the dated document from the files as it reads them: a file
// is private when it lacks others' read bit or sits behind a directory others cannot search.
TEST_F(CaptureFilesTest, OwnerOnlyWhenOthersCannotReadACapturedFile) {
    chmod(dir_.path.c_str(), 0755);
    mkdir((dir_ / "closed").c_str(), 0700);
    struct Case {
        std::vector<mode_t> modes;
        bool missing;  // one more listed file that does not exist
        bool behindClosedDir;  // one more 0644 file inside a 0700 directory
        Privacy want;
    } cases[] = {
        {{}, false, false, Privacy::Shared},
        {{0644, 0444, 0604}, false, false, Privacy::Shared},
        {{0644, 0640}, false, false, Privacy::OwnerOnly},
        {{0000}, false, false, Privacy::OwnerOnly},
        {{0600}, false, false, Privacy::OwnerOnly},
        {{0644}, true, false, Privacy::Shared},  // a file not captured holds nothing to hide
        {{0644}, false, true, Privacy::OwnerOnly},
    };
    for (const Case& c : cases) {
        ButaneYamlConfig doc;
        for (size_t i = 0; i < c.modes.size(); ++i)
            doc.Storage.Files.push_back({file("f" + std::to_string(i), "x", c.modes[i]), "", {}, false});
        if (c.missing) doc.Storage.Files.push_back({dir_ / "missing", "", {}, false});
        if (c.behindClosedDir) doc.Storage.Files.push_back({file("closed/f", "x", 0644), "", {}, false});
        LogCapture log;
        EXPECT_EQ(CaptureFiles(doc), c.want) << testing::PrintToString(c.modes);
    }
}

}  // namespace
}  // namespace brindle
