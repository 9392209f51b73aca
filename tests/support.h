// Fixtures shared by the unit tests: a scratch directory (alone, as a test fixture, or for a
// pass over a document's files), a capture of the console log and its text without time
// stamps, a death-test pattern for the log's last lines, a umask undone on exit, and small
// readers of a file's text and mode bits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "document/config.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/write_pipeline.h"

namespace brindle::testing_support {

// A fresh private directory made by mkdtemp from `tmpl` (which ends in XXXXXX), removed
// with all it holds when the object goes. Throws when the directory cannot be made.
class TempDir {
public:
    explicit TempDir(std::string tmpl = "/tmp/brindle-test.XXXXXX") : path(make(std::move(tmpl))) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) ADD_FAILURE() << "removing " << path << ": " << ec.message();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` inside the directory.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    const std::string path;

private:
    static std::string make(std::string tmpl) {
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
        return tmpl;
    }
};

// While the object lives, log lines (each with its time stamp) are appended to `text`
// instead of being written.
struct LogCapture {
    std::string text;
    LogCapture() { setLogCapture(&text); }
    ~LogCapture() { setLogCapture(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

// The captured log with the "YYYY/MM/DD HH:MM:SS " stamp taken off the front of each line.
inline std::string stripStamps(const std::string& log) {
    static const std::regex stamp("(^|\n)[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    return std::regex_replace(log, stamp, "$1");
}

// A death-test pattern for a log that ends in these lines (each ending in a line feed, all
// but the first with its time stamp).
inline std::string lastLines(const std::string& lines) {
    std::string escaped = std::regex_replace(lines, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    return "[0-9:]{8} " + std::regex_replace(escaped, std::regex("\n(.)"), "\n[0-9/]{10} [0-9:]{8} $1") + "$";
}

// A death-test pattern for these lines anywhere in the log, one after the other.
inline std::string linesIn(const std::string& lines) {
    std::string last = lastLines(lines);
    return last.substr(0, last.size() - 1);
}

// Sets the process umask; the old one comes back when the object goes.
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(umask(mask)) {}
    ~Umask() { umask(old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;
};

// The whole text of a file; empty when it cannot be read.
inline std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces a file's text (created 0644 less the umask when missing).
inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    EXPECT_TRUE(out.good()) << "writing " << path;
}

// The names in a directory, sorted; its own entries "." and ".." left out.
inline std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every name in a directory and below it, relative to it, sorted.
inline std::vector<std::string> namesBelow(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The permission bits (set-id and sticky included) of a path, a link itself not followed;
// a failing lstat is a test failure.
inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Whether anything, a dangling link included, stands at a path.
// Gives path an access list with a named user (nobody: read) beside its mode's entries,
// as setfacl -m u:65534:r would; true when the file system took it.
inline bool giveNamedAccessList(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto entry = [](std::string& out, unsigned tag, unsigned perm, unsigned id) {
        for (unsigned v : {tag | perm << 16, id})
            for (int b = 0; b < 32; b += 8) out.push_back(static_cast<char>(v >> b & 0xFF));
    };
    std::string acl("\x02\0\0\0", 4);  // version 2
    unsigned m = st.st_mode;
    entry(acl, 0x01, m >> 6 & 7, 0xFFFFFFFF);  // the owner
    entry(acl, 0x02, 4, 65534);                // user nobody: read
    entry(acl, 0x04, m >> 3 & 7, 0xFFFFFFFF);  // the group
    entry(acl, 0x10, (m >> 3 & 7) | 4, 0xFFFFFFFF);  // the mask
    entry(acl, 0x20, m & 7, 0xFFFFFFFF);       // others
    return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

inline bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A test working in a fresh scratch directory under a fixed umask, with short forms that
// take names relative to that directory.
class ScratchDirTest : public ::testing::Test {
protected:
    explicit ScratchDirTest(const std::string& tmpl, mode_t umaskBits = 022)
        : dir(tmpl), mask(umaskBits) {}

    std::string p(const std::string& rel) const { return dir / rel; }
    std::string read(const std::string& rel) const { return readText(p(rel)); }
    mode_t modeOf(const std::string& rel) const { return testing_support::modeOf(p(rel)); }
    bool exists(const std::string& rel) const { return existsNoFollow(p(rel)); }
    // The names in the directory itself, or in it and below it.
    std::vector<std::string> names() const { return namesIn(dir.path); }
    std::vector<std::string> allNames() const { return namesBelow(dir.path); }
    // Writes a file with these exact permission bits.
    void writeFile(const std::string& rel, const std::string& text, mode_t mode = 0644) {
        writeText(p(rel), text);
        EXPECT_EQ(chmod(p(rel).c_str(), mode), 0) << p(rel);
    }

    TempDir dir;
    Umask mask;
};

// A scratch-directory test of one pass over a document's files (file apply, the safety
// copies): the faults and batch bounds a test plans are undone after it, run() gives the
// pass's log without stamps, expectFatal() runs it in a child that must end with `lines`.
template <void (*Pass)(const ButaneYamlConfig&)>
class FilePassTest : public ScratchDirTest {
protected:
    explicit FilePassTest(const std::string& tmpl) : ScratchDirTest(tmpl) {}
    void TearDown() override {
        sys::clearFaults();
        setBatchFileLimit(0);
    }
    static ButaneYamlConfig docOf(const std::vector<FileEntry>& entries) {
        ButaneYamlConfig doc;
        doc.Storage.Files = entries;
        return doc;
    }
    std::string run(const std::vector<FileEntry>& entries) {
        ButaneYamlConfig doc = docOf(entries);
        LogCapture log;
        Pass(doc);
        return stripStamps(log.text);
    }
    void expectFatal(const std::vector<FileEntry>& entries, const std::string& lines) {
        ButaneYamlConfig doc = docOf(entries);
        EXPECT_EXIT(Pass(doc), testing::ExitedWithCode(1), lastLines(lines));
    }
};

}  // namespace brindle::testing_support

// For ASSERT_TRUE(succeeded(...)): a failure shows the status's error text.
inline ::testing::AssertionResult succeeded(const brindle::Status& s) {
    if (s.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s.text();
}
