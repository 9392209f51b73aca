// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "compare/compare_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/ordered_work.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

using namespace testing_support;

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Runs CompareFiles with standard output sent to a file and the log captured; gives back
// what each received (log lines without their time stamps).
struct Captured {
    std::string out;
    std::string log;
};

Captured runCompare(const ButaneYamlConfig& doc, const std::string& dir) {
    std::string outPath = dir + "/stdout";
    int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    LogCapture log;
    CompareFiles(doc);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    Captured r;
    r.out = readText(outPath);
    std::istringstream lines(log.text);
    for (std::string line; std::getline(lines, line);) r.log += line.substr(20) + "\n";
    return r;
}

FileEntry entry(const std::string& path, const std::string& text) {
    FileEntry f;
    f.Path = path;
    f.Contents.Inline = text;
    return f;
}

TEST(CompareFiles, EachEntryInListOrder) {
    TempDir d;
    put(d.path + "/same", "a\nb\n");
    put(d.path + "/changed", "a\nb\n");
    ::symlink((d.path + "/changed").c_str(), (d.path + "/link").c_str());
    ::symlink((d.path + "/nowhere").c_str(), (d.path + "/dangling").c_str());
    ::mkdir((d.path + "/dir").c_str(), 0755);

    ButaneYamlConfig doc;
    doc.Storage.Files = {
        entry(d.path + "/same", "a\nb\n"),
        entry(d.path + "/changed", "a\nc\n"),
        entry(d.path + "/missing", "x\n"),
        entry(d.path + "/missing", ""),
        entry(d.path + "/dir", "x\n"),
        entry(d.path + "/link", "a\nb\n"),
        entry(d.path + "/dangling", "y\n"),
    };
    Captured r = runCompare(doc, d.path);
    const std::string& p = d.path;
    EXPECT_EQ(r.log, "Configs are identical: " + p + "/same\n" +
                         "File does not exist: " + p + "/missing\n" +
                         "File does not exist: " + p + "/missing\n" +
                         "Configs are identical: " + p + "/missing\n" +
                         "read " + p + "/dir: is a directory\n" +
                         "Configs are identical: " + p + "/link\n" +
                         "File does not exist: " + p + "/dangling\n");
    // The directory gets no report: it is not an empty file.
    EXPECT_EQ(r.out, "--- system: " + p + "/changed\n+++ yaml: " + p + "/changed\n" +
                         "@@ -1,2 +1,2 @@\n a\n-b\n+c\n" +
                         "--- system: " + p + "/missing\n+++ yaml: " + p + "/missing\n" +
                         "@@ -0,0 +1 @@\n+x\n" +
                         "--- system: " + p + "/dangling\n+++ yaml: " + p + "/dangling\n" +
                         "@@ -0,0 +1 @@\n+y\n");
}

TEST(CompareFiles, UnreadableFileIsLoggedWithoutReport) {
    TempDir d;
    put(d.path + "/secret", "k=v\n");
    put(d.path + "/other", "1\n");
    ButaneYamlConfig doc;
    doc.Storage.Files = {entry(d.path + "/secret", "k=w\n"), entry(d.path + "/other", "2\n")};
    sys::injectFault(sys::Call::Open, EACCES);
    Captured r = runCompare(doc, d.path);
    sys::clearFaults();
    EXPECT_EQ(r.log, "open " + d.path + "/secret: permission denied\n");
    EXPECT_EQ(r.out, "--- system: " + d.path + "/other\n+++ yaml: " + d.path +
                         "/other\n@@ -1 +1 @@\n-1\n+2\n");

    // A read that fails part way is no more a report than one that never starts.
    sys::injectFault(sys::Call::Read, EIO);
    r = runCompare(doc, d.path);
    sys::clearFaults();
    EXPECT_EQ(r.log, "read " + d.path + "/secret: input/output error\n");
}

TEST(CompareFiles, PathThatCanNameNoFileIsReportedAsEmpty) {
    TempDir d;
    put(d.path + "/file", "x\n");
    ::symlink("loop", (d.path + "/loop").c_str());
    const std::string tooLong = d.path + "/" + std::string(300, 'n');
    const std::string nul = d.path + "/file" + std::string(1, '\0');
    ButaneYamlConfig doc;
    doc.Storage.Files = {entry(d.path + "/file/below", "a\n"), entry(d.path + "/loop", "b\n"),
                         entry(tooLong, "c\n"), entry(nul, "x\n")};
    Captured r = runCompare(doc, d.path);
    EXPECT_EQ(r.log, "open " + d.path + "/file/below: not a directory\n" +
                         "open " + d.path + "/loop: too many levels of symbolic links\n" +
                         "open " + tooLong + ": file name too long\n" + "open " + nul +
                         ": invalid argument\n");
    EXPECT_EQ(r.out, "--- system: " + d.path + "/file/below\n+++ yaml: " + d.path +
                         "/file/below\n@@ -0,0 +1 @@\n+a\n" +
                         "--- system: " + d.path + "/loop\n+++ yaml: " + d.path +
                         "/loop\n@@ -0,0 +1 @@\n+b\n" +
                         "--- system: " + tooLong + "\n+++ yaml: " + tooLong +
                         "\n@@ -0,0 +1 @@\n+c\n" + "--- system: " + nul + "\n+++ yaml: " + nul +
                         "\n@@ -0,0 +1 @@\n+x\n");
}

TEST(CompareFiles, FailedWritesDoNotStopTheEntries) {
    TempDir d;
    put(d.path + "/a", "1\n");
    put(d.path + "/b", "same\n");
    ButaneYamlConfig doc;
    doc.Storage.Files = {entry(d.path + "/a", "2\n"), entry(d.path + "/a", "3\n"),
                         entry(d.path + "/b", "same\n")};
    sys::injectFault(sys::Call::Write, EPIPE, 0, 100);
    Captured r = runCompare(doc, d.path);
    sys::clearFaults();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.log, "Configs are identical: " + d.path + "/b\n");
}

// Two threads give what the plain loop gives, on a generated list of every kind of entry:
// equal, changed, missing, unreadable, unreachable, and runs of large texts that fill the
// bound on how far the comparing runs ahead of the writing.
TEST(CompareFiles, TwoThreadsWriteWhatThePlainLoopWrites) {
    TempDir d;
    ::mkdir((d.path + "/dir").c_str(), 0755);
    put(d.path + "/plain", "x\n");
    std::mt19937 rng(7);
    auto text = [&](size_t lines) {
        std::string t;
        for (size_t i = 0; i < lines; ++i) t += "line " + std::to_string(rng() % 50) + "\n";
        return t;
    };
    ButaneYamlConfig doc;
    for (int i = 0; i < 400; ++i) {
        std::string path = d.path + "/f" + std::to_string(i);
        if (i >= 200 && i < 210) {  // about 2.5 MB each, equal or missing on the host
            std::string large = text(300000);
            if (i % 2 == 0) put(path, large);
            doc.Storage.Files.push_back(entry(path, large));
            continue;
        }
        std::string inl = text(rng() % 40);
        switch (rng() % 6) {
            case 0: put(path, inl); break;                          // equal
            case 1: put(path, text(rng() % 40)); break;             // changed
            case 2: break;                                          // missing
            case 3: path = d.path + "/dir"; break;                  // cannot be read
            case 4: path = d.path + "/plain/below"; break;          // no file can be there
            case 5: put(path, inl + text(1)); break;                // a line more on the host
        }
        doc.Storage.Files.push_back(entry(path, inl));
    }
    setWorkThreads(WorkThreads::One);
    Captured plain = runCompare(doc, d.path);
    setWorkThreads(WorkThreads::Two);
    Captured two = runCompare(doc, d.path);
    setWorkThreads(WorkThreads::Auto);
    EXPECT_EQ(two.log, plain.log);
    EXPECT_TRUE(two.out == plain.out);  // megabytes: no dump on failure
    EXPECT_NE(plain.out, "");
}

}  // namespace
}  // namespace brindle
