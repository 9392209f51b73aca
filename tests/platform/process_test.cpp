#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// A scratch directory for scripts, with PATH and the working directory restored afterwards.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override {
        const char* p = getenv("PATH");
        oldPath_ = p ? p : "";
        oldCwd_ = fs::current_path();
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        fs::current_path(oldCwd_);
    }
    // Writes an executable script at dir_/rel.
    std::string script(const std::string& rel, const std::string& body, mode_t mode = 0755) {
        fs::path p = fs::path(dir_) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "#!/bin/sh\nPATH=/usr/bin:/bin\n" << body << "\n";
        chmod(p.c_str(), mode);
        return p.string();
    }
    testing_support::TempDir scratch_{"/tmp/process_test.XXXXXX"};
    const std::string& dir_ = scratch_.path;
    std::string oldPath_;
    fs::path oldCwd_;
};

TEST_F(ProcessTest, LookPathOrderAndRefusals) {
    script("a/tool", "exit 0", 0644);  // not executable: skipped
    fs::create_directories(dir_ + "/b/tool");  // a directory of that name: skipped
    std::string c = script("c/tool", "exit 0");
    std::string d = script("d/tool", "exit 0");
    std::string dDir = dir_ + "/d";
    std::string found;

    setenv("PATH", (dir_ + "/none:" + dir_ + "/a:" + dir_ + "/b:" + dir_ + "/c:" + dDir).c_str(), 1);
    ASSERT_TRUE(succeeded(lookPath("tool", found)));
    EXPECT_EQ(found, c);

    setenv("PATH", (dir_ + "/a:" + dir_ + "/b").c_str(), 1);
    Status err = lookPath("tool", found);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.text().find("tool"), std::string::npos);
    EXPECT_NE(err.text().find("not found"), std::string::npos);

    setenv("PATH", "", 1);
    EXPECT_FALSE(lookPath("tool", found).ok());  // an empty PATH names no directory

    // Relative entries that would supply the program are refused, not skipped.
    fs::current_path(dir_ + "/c");
    for (std::string path : {":" + dDir, ".:" + dDir, dir_ + "/none::" + dDir, "../c:" + dDir}) {
        setenv("PATH", path.c_str(), 1);
        err = lookPath("tool", found);
        ASSERT_FALSE(err.ok()) << path;
        EXPECT_NE(err.text().find("relative"), std::string::npos) << path;
    }
    // A relative entry without the program does not matter.
    setenv("PATH", ("../a:" + dDir).c_str(), 1);
    err = lookPath("tool", found);
    ASSERT_TRUE(succeeded(err)) << err.text();
    EXPECT_EQ(found, d);
}

TEST_F(ProcessTest, OutcomesAndTheirTexts) {
    setenv("PATH", dir_.c_str(), 1);
    ProcessOutput o;
    script("ok", "printf 'out:%s,%s\\n' \"$0\" \"$*\"; echo noise >&2; cat");
    ASSERT_TRUE(succeeded(runProgram("ok", {"x", "y z"}, o)));
    EXPECT_EQ(o.out, "out:" + dir_ + "/ok,x y z\n");  // stdin is empty: cat adds nothing
    EXPECT_EQ(o.err, "noise\n");

    struct Case {
        const char* body;
        const char* text;
    } cases[] = {
        {"echo partial; exit 3", "exit status 3"},
        {"echo partial; kill -TERM $$", "signal: SIGTERM"},
        {"echo partial; kill -KILL $$", "signal: SIGKILL"},
    };
    for (const Case& c : cases) {
        script("fail", c.body);
        Status err = runProgram("fail", {}, o);
        ASSERT_FALSE(err.ok()) << c.body;
        EXPECT_EQ(err.text(), c.text);
        EXPECT_EQ(o.out, "") << "output before a failure is discarded";
    }

    script("noexec", "exit 0", 0644);
    Status err = runProgram("noexec", {}, o);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.text().find("noexec"), std::string::npos);
}

// A root without /dev/null (a bare chroot) must be reported as that, not as a failed exec
// of a program that is there.
TEST_F(ProcessTest, MissingDevNullIsNamed) {
    setenv("PATH", dir_.c_str(), 1);
    script("ok", "exit 0");
    ProcessOutput o;
    sys::injectFaultAt(sys::Call::Open, ENOENT, "/dev/null");
    Status err = runProgram("ok", {}, o);
    sys::clearFaults();
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open /dev/null: no such file or directory");
    // Nothing is left open by the failure, and the next run gets its empty input.
    script("ok", "cat; echo done");
    ASSERT_TRUE(succeeded(runProgram("ok", {}, o)));
    EXPECT_EQ(o.out, "done\n");
}

TEST_F(ProcessTest, FloodsOnBothStreamsNeverBlock) {
    setenv("PATH", dir_.c_str(), 1);
    // 4 MiB on stderr before anything on stdout, then 4 MiB on stdout.
    script("flood",
           "head -c 4194304 /dev/zero | tr '\\0' e >&2; head -c 4194304 /dev/zero | tr '\\0' o");
    ProcessOutput o;
    ASSERT_TRUE(succeeded(runProgram("flood", {}, o)));
    EXPECT_EQ(o.out, std::string(4194304, 'o'));
    EXPECT_EQ(o.err, std::string(kMaxKeptStderr, 'e'));
}

TEST_F(ProcessTest, ChildGetsDefaultSigpipeAndNoBlockedSignals) {
    setenv("PATH", dir_.c_str(), 1);
    script("sigs", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
    struct sigaction oldPipe {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, &oldMask);

    ProcessOutput o;
    Status err = runProgram("sigs", {}, o);
    sigprocmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    ASSERT_TRUE(succeeded(err)) << err.text();
    EXPECT_NE(o.out.find("SigBlk:\t0000000000000000"), std::string::npos) << o.out;
    // SIGPIPE is signal 13: bit 0x1000 of the ignored set.
    size_t ign = o.out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    unsigned long long mask = std::stoull(o.out.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(mask & 0x1000ULL, 0ULL) << o.out;
}

}  // namespace
}  // namespace brindle
