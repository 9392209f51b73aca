#include "document/write_config.h"

#include "document/load_config.h"
#include "yamltext/writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

using testing_support::modeOf;
using testing_support::TempDir;
using testing_support::Umask;

ButaneYamlConfig filledDocument() {
    ButaneYamlConfig d;
    d.Variant = "fcos";
    d.Version = "1.4.0";
    d.Passwd.Users.push_back({"core", {}, {"wheel"}});
    d.KernelArguments.ShouldExist = {"quiet", "console=ttyS0,115200n8"};
    d.KernelArguments.ShouldNotExist = {"rhgb"};
    d.Storage.Directories.push_back({"/etc/app", "0755", false});
    d.Storage.Directories.push_back({"/var/lib/app", "", true});
    d.Storage.Files.push_back({"/etc/motd", "0644", {"Welcome\nto db1\n"}, true});
    d.Storage.Files.push_back({"/etc/app/flag", "0600", {"on"}, false});
    d.Systemd.Units.push_back({"sshd.service", true, false});
    d.Systemd.Units.push_back({"kdump.service", false, true});
    return d;
}

TEST(EncodeYAMLConfig, AllEmptyDocument) {
    EXPECT_EQ(encodeYAMLConfig(ButaneYamlConfig{}),
              "variant: \"\"\n"
              "passwd:\n"
              "    users: []\n"
              "kernel_arguments:\n"
              "    should_exist: []\n"
              "    should_not_exist: []\n"
              "storage:\n"
              "    directories: []\n"
              "    files: []\n"
              "systemd:\n"
              "    units: []\n");
}

TEST(EncodeYAMLConfig, FilledDocument) {
    EXPECT_EQ(encodeYAMLConfig(filledDocument()),
              "variant: fcos\n"
              "version: 1.4.0\n"
              "passwd:\n"
              "    users:\n"
              "        - name: core\n"
              "          ssh_authorized_keys: []\n"
              "          groups:\n"
              "            - wheel\n"
              "kernel_arguments:\n"
              "    should_exist:\n"
              "        - quiet\n"
              "        - console=ttyS0,115200n8\n"
              "    should_not_exist:\n"
              "        - rhgb\n"
              "storage:\n"
              "    directories:\n"
              "        - path: /etc/app\n"
              "          mode: \"0755\"\n"
              "        - path: /var/lib/app\n"
              "          overwrite: true\n"
              "    files:\n"
              "        - path: /etc/motd\n"
              "          mode: \"0644\"\n"
              "          contents:\n"
              "            inline: |\n"
              "                Welcome\n"
              "                to db1\n"
              "          overwrite: true\n"
              "        - path: /etc/app/flag\n"
              "          mode: \"0600\"\n"
              "          contents:\n"
              "            inline: \"on\"\n"
              "systemd:\n"
              "    units:\n"
              "        - name: sshd.service\n"
              "          enabled: true\n"
              "        - name: kdump.service\n"
              "          enabled: false\n"
              "          mask: true\n");
}

std::string contentOf(const std::string& p) {
    std::string s;
    EXPECT_TRUE(succeeded(readFile(p, s)));
    return s;
}

// Only the target itself: no temporary file may be left behind.
int entriesIn(const std::string& dir) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(d);
    return n;
}

// Texts of every kind the document may carry: broken UTF-8, control characters, line
// breaks of all sorts, blanks at the ends, long ones, numbers and words that type as others.
std::string randomText(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "a", "db1", " ", "\t", "\n", "\n\n", "\r\n", "\r", ": ", "#", " #", "- ", "'", "\"",
        "\\", "---", "\xC3\xA9", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF",
        "\xF0\x9F\x98\x80", "\xFF", "\xE2\x80", std::string(1, '\0'), "\x01", "\x7F", "yes",
        "true", "null", "~", "0644", "1.5", "1:30", "2024-01-02", "0x1F", "[", "{", "&a", "*a",
        "!x", "|", ">", "%", "@", std::string(200, 'k'),
    };
    std::string t;
    int n = std::uniform_int_distribution<int>(0, 10)(rng);
    for (int i = 0; i < n; ++i)
        t += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    return t;
}

std::vector<std::string> randomTexts(std::mt19937& rng) {
    std::vector<std::string> v(std::uniform_int_distribution<size_t>(0, 3)(rng));
    for (auto& t : v) t = randomText(rng);
    return v;
}

ButaneYamlConfig randomDocument(std::mt19937& rng) {
    auto coin = [&] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    auto count = [&] { return std::uniform_int_distribution<int>(0, 3)(rng); };
    ButaneYamlConfig d;
    d.Variant = randomText(rng);
    d.Version = randomText(rng);
    for (int i = count(); i > 0; --i)
        d.Passwd.Users.push_back({randomText(rng), randomTexts(rng), randomTexts(rng)});
    d.KernelArguments.ShouldExist = randomTexts(rng);
    d.KernelArguments.ShouldNotExist = randomTexts(rng);
    for (int i = count(); i > 0; --i)
        d.Storage.Directories.push_back({randomText(rng), randomText(rng), coin()});
    for (int i = count(); i > 0; --i)
        d.Storage.Files.push_back({randomText(rng), randomText(rng), {randomText(rng)}, coin()});
    for (int i = count(); i > 0; --i) d.Systemd.Units.push_back({randomText(rng), coin(), coin()});
    return d;
}

TEST(EncodeYAMLConfig, ExamplesReadBackUnchanged) {
    for (const ButaneYamlConfig& d : {ButaneYamlConfig{}, filledDocument()}) {
        ButaneYamlConfig back;
        ASSERT_TRUE(succeeded(decodeYAMLConfig(encodeYAMLConfig(d), back)));
        EXPECT_EQ(back, d);
    }
}

TEST(EncodeYAMLConfigProperty, RandomDocumentsReadBack) {
    std::mt19937 rng(7);
    for (int round = 0; round < 1500; ++round) {
        ButaneYamlConfig d = randomDocument(rng);
        std::string text = encodeYAMLConfig(d);
        ButaneYamlConfig back;
        Status s = decodeYAMLConfig(text, back);
        ASSERT_TRUE(succeeded(s)) << s.text() << "\n" << text;
        ASSERT_EQ(back, d) << text;
    }
}

TEST(WriteYAMLConfig, NewFileGetsCreateModeLessUmask) {
    TempDir dir;
    Umask mask(022);
    ASSERT_TRUE(succeeded(writeYAMLConfig(dir / "a.yaml", filledDocument())));
    EXPECT_EQ(modeOf(dir / "a.yaml"), 0644u);
    EXPECT_EQ(contentOf(dir / "a.yaml"), encodeYAMLConfig(filledDocument()));

    Umask strict(077);
    ASSERT_TRUE(succeeded(writeYAMLConfig(dir / "b.yaml", ButaneYamlConfig{}, Privacy::OwnerOnly)));
    EXPECT_EQ(modeOf(dir / "b.yaml"), 0600u);
    EXPECT_EQ(entriesIn(dir.path), 2);
}

TEST(WriteYAMLConfig, ExistingFileKeepsItsBitsLessClearBits) {
    TempDir dir;
    Umask mask(077);  // must not narrow an existing file's bits
    std::string p = dir / "d.yaml";
    ASSERT_EQ(std::system(("echo old > '" + p + "' && chmod 0664 '" + p + "'").c_str()), 0);
    ASSERT_TRUE(succeeded(writeYAMLConfig(p, ButaneYamlConfig{})));
    EXPECT_EQ(modeOf(p), 0664u);
    EXPECT_EQ(contentOf(p), encodeYAMLConfig(ButaneYamlConfig{}));

    ASSERT_TRUE(succeeded(writeYAMLConfig(p, ButaneYamlConfig{}, Privacy::OwnerOnly)));
    EXPECT_EQ(modeOf(p), 0600u);
    EXPECT_EQ(entriesIn(dir.path), 1);
}

// Whoever planted a file at the name must not get the new document: it holds captured
// contents. It belongs to the running user; the earlier file's bits are kept.
TEST(WriteYAMLConfig, ExistingFileOfAnotherUserIsNotHandedItsOwnership) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
    TempDir dir;
    std::string p = dir / "o.yaml";
    ASSERT_EQ(std::system(("echo old > '" + p + "' && chown 65534:65534 '" + p + "' && chmod 0664 '" + p + "'").c_str()), 0);
    ASSERT_TRUE(succeeded(writeYAMLConfig(p, ButaneYamlConfig{}, Privacy::OwnerOnly)));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, getegid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteYAMLConfig, FailureLeavesTheEarlierFileWhole) {
    TempDir dir;
    std::string p = dir / "keep.yaml";
    ASSERT_EQ(std::system(("printf 'earlier\\n' > '" + p + "'").c_str()), 0);

    struct Fault {
        sys::Call call;
        int err;
        std::string text;
    };
    const Fault faults[] = {
        {sys::Call::Write, ENOSPC, "write " + p + ": no space left on device"},
        {sys::Call::Fsync, EIO, "close " + p + ": input/output error"},
        {sys::Call::Close, EIO, "close " + p + ": input/output error"},
        {sys::Call::Rename, EACCES, "open " + p + ": permission denied"},
        {sys::Call::Open, EACCES, "open " + p + ": permission denied"},
        {sys::Call::Fchmod, EPERM, "open " + p + ": operation not permitted"},
    };
    for (const auto& f : faults) {
        sys::injectFaultAt(f.call, f.err, p);
        Status s = writeYAMLConfig(p, filledDocument());
        sys::clearFaults();
        ASSERT_FALSE(s.ok()) << f.text;
        EXPECT_EQ(s.text(), f.text);
        EXPECT_EQ(contentOf(p), "earlier\n");
        EXPECT_EQ(entriesIn(dir.path), 1) << f.text;
    }
}

// A document of many megabytes goes out in pieces: the file holds exactly the whole text,
// and a write failing after some pieces are out still leaves the earlier file whole.
TEST(WriteYAMLConfig, LargeDocumentInPieces) {
    TempDir dir;
    ButaneYamlConfig big = filledDocument();
    for (int i = 0; i < 40; ++i) {
        std::string text;
        for (int line = 0; line < 3000; ++line)
            text += "line " + std::to_string(line) + " of file " + std::to_string(i) + "\n";
        big.Storage.Files.push_back({"/etc/big/" + std::to_string(i), "0644", {text}, false});
    }
    std::string p = dir / "big.yaml";
    ASSERT_TRUE(succeeded(writeYAMLConfig(p, big)));
    std::string expected = encodeYAMLConfig(big);
    ASSERT_GT(expected.size(), 3u << 20);
    EXPECT_EQ(contentOf(p), expected);

    ASSERT_EQ(std::system(("printf 'earlier\\n' > '" + p + "'").c_str()), 0);
    sys::injectFaultAt(sys::Call::Write, ENOSPC, p, 1);
    Status s = writeYAMLConfig(p, big);
    sys::clearFaults();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "write " + p + ": no space left on device");
    EXPECT_EQ(contentOf(p), "earlier\n");
    EXPECT_EQ(entriesIn(dir.path), 1);
}

TEST(WriteYAMLConfig, NamesTheFileInOpenErrors) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub.yaml").c_str(), 0755), 0);
    Status s = writeYAMLConfig(dir / "sub.yaml", ButaneYamlConfig{});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "open " + (dir / "sub.yaml") + ": is a directory");
    EXPECT_EQ(entriesIn(dir.path), 1);

    s = writeYAMLConfig(dir / "missing/x.yaml", ButaneYamlConfig{});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), "open " + (dir / "missing/x.yaml") + ": no such file or directory");
}

}  // namespace
}  // namespace brindle
