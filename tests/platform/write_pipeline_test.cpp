// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "platform/write_pipeline.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file_writer.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

using namespace testing_support;

// A pipeline over files f0, f1, ... of a scratch directory that names each file at its
// path and records what the name step saw, in order.
struct PipelineRun {
    TempDir d;
    std::vector<std::string> seen;  // "name" or the outcome's text, per item
    size_t stopAt = SIZE_MAX;
    WritePipeline p{[this](size_t i, FileWriter& w, const Status& outcome) {
        std::string path = d / ("f" + std::to_string(i));
        Status s = outcome.ok() ? nameFile(w, path, Naming::Replace) : outcome;
        seen.push_back(s.ok() ? "named" : s.text());
        return Named{s.ok() ? path : "", i == stopAt};
    }};

    // Writes file i and adds it; false when the pipeline has stopped.
    bool add(size_t i) {
        std::string path = d / ("f" + std::to_string(i));
        FileWriter w;
        EXPECT_TRUE(succeeded(createFile(w, path, 0644, WriteKind::Rewrite)));
        EXPECT_TRUE(succeeded(writeData(w, std::to_string(i))));
        return addFile(p, std::move(w), 1, i);
    }
};

class WritePipelineTest : public ::testing::Test {
protected:
    void TearDown() override {
        sys::clearFaults();
        setBatchFileLimit(0);
    }
};

// Names come in list order across batches; a failed flush reaches exactly the files of its
// own batch, so no file is named before its own flush has ended; a failure recorded at
// adding is reported in its place.
TEST_F(WritePipelineTest, NamesInListOrderEachAfterItsOwnFlush) {
    setBatchFileLimit(4);
    PipelineRun r;
    sys::injectFaultAt(sys::Call::Syncfs, EIO, r.d / "f4");  // flushes the batch of f4..f7
    for (size_t i = 0; i < 14; ++i) {
        if (i == 10) {
            ASSERT_TRUE(addFailure(r.p, sysError("open", "/x", EACCES), i));
            continue;
        }
        ASSERT_TRUE(r.add(i));
    }
    ASSERT_TRUE(finishPipeline(r.p));
    std::vector<std::string> want;
    for (size_t i = 0; i < 14; ++i) {
        if (i >= 4 && i < 8) want.push_back("close " + (r.d / ("f" + std::to_string(i))) + ": input/output error");
        else if (i == 10) want.push_back("open /x: permission denied");
        else want.push_back("named");
    }
    EXPECT_EQ(r.seen, want);
    // The files of the failed batch and the failed item were never named; nothing else is there.
    std::vector<std::string> names = namesIn(r.d.path);
    EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f11", "f12", "f13", "f2", "f3", "f8", "f9"}));
    EXPECT_EQ(readText(r.d / "f13"), "13");
}

// A name step that stops the pipeline: nothing after it is named, every unnamed file is
// dropped without a trace, and the pipeline refuses more.
TEST_F(WritePipelineTest, StopLeavesNothingAfterIt) {
    for (size_t stopAt : {2u, 5u, 9u}) {
        setBatchFileLimit(3);
        PipelineRun r;
        r.stopAt = stopAt;
        bool going = true;
        size_t i = 0;
        for (; i < 12 && going; ++i) going = r.add(i);
        if (going) {
            EXPECT_FALSE(finishPipeline(r.p));
        }
        EXPECT_FALSE(r.add(99));
        EXPECT_FALSE(finishPipeline(r.p));
        EXPECT_EQ(r.seen.size(), stopAt + 1) << stopAt;
        EXPECT_EQ(namesIn(r.d.path).size(), stopAt + 1) << stopAt;
    }
}

// A failed flush of a file system marks every file of the batch on it; the others pass.
TEST_F(WritePipelineTest, BatchFlushFailureMarksItsFileSystem) {
    TempDir d;
    WriteBatch batch;
    for (const char* name : {"a", "b", "c"}) {
        FileWriter w;
        ASSERT_TRUE(succeeded(createFile(w, d / name, 0644, WriteKind::Rewrite)));
        batch.files.push_back(std::move(w));
    }
    sys::injectFaultAt(sys::Call::Syncfs, EIO, d / "a");
    std::vector<Status> flushed = flushBatch(batch);
    sys::clearFaults();
    ASSERT_EQ(flushed.size(), 3u);
    const char* names[] = {"a", "b", "c"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_FALSE(flushed[i].ok()) << i;
        EXPECT_EQ(flushed[i].text(), "close " + (d / names[i]) + ": input/output error");
    }
    flushed = flushBatch(batch);
    for (const Status& s : flushed) EXPECT_TRUE(succeeded(s));
}

// The names of the batch before are flushed by the batch's own flush of their file system;
// names on another file system get one of their own. A failure planned for a directory's
// flush tells whether that flush was made: it is used up if it was.
TEST_F(WritePipelineTest, NamesShareTheBatchFlushOfTheirFileSystem) {
    TempDir d;
    ASSERT_EQ(::mkdir((d / "sub").c_str(), 0755), 0);
    WriteBatch batch;
    FileWriter w;
    ASSERT_TRUE(succeeded(createFile(w, d / "a", 0644, WriteKind::Rewrite)));
    batch.files.push_back(std::move(w));
    auto plannedFailureLeft = [](const std::string& dir) {
        int fd = sys::open(dir, O_RDONLY | O_DIRECTORY);
        bool left = sys::syncfs(fd) != 0;
        sys::close(fd);
        return left;
    };
    // /proc is never the file system of a temporary directory.
    for (const std::string& dir : {d / "sub", std::string("/proc")}) {
        sys::injectFaultAt(sys::Call::Syncfs, EIO, dir);
        std::vector<Status> flushed = flushBatch(batch, {dir + "/name"});
        ASSERT_TRUE(succeeded(flushed[0]));
        EXPECT_EQ(plannedFailureLeft(dir), dir != "/proc") << dir;
        sys::clearFaults();
    }
}

// In a fresh process: sets the limit, then prints the batch bound and the soft limit after.
[[noreturn]] void printLimitUnder(rlim_t soft, rlim_t hard) {
    struct rlimit rl {soft, hard};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(2);
    size_t got = batchFileLimit();
    getrlimit(RLIMIT_NOFILE, &rl);
    fprintf(stderr, "%zu %llu", got, static_cast<unsigned long long>(rl.rlim_cur));
    _exit(0);
}

// Two batches and the margin fit in the soft limit, whatever it is; the limit is raised
// towards the hard one first. Each case runs in a fresh process, as the limit is read once.
TEST(WritePipelineLimit, TwoBatchesFitTheDescriptorLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        rlim_t soft, hard;
        size_t want;
    } cases[] = {{256, 256, 96}, {1024, 4096, 2016}, {1024, 8256, 4096}, {40, 40, 1}};
    for (const Case& c : cases) {
        std::string want = "^" + std::to_string(c.want) + " " +
                           std::to_string(std::min<rlim_t>(c.hard, 8256)) + "$";
        EXPECT_EXIT(printLimitUnder(c.soft, c.hard), testing::ExitedWithCode(0), want)
            << c.soft << ":" << c.hard;
    }
}

}  // namespace
}  // namespace brindle
