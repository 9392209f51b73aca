#include "platform/write_pipeline.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/sys.h"

namespace brindle {

namespace {

// Descriptors left for everything outside the batches: the standard streams and whatever
// the run inherited, a copy's source, the directories whose names are flushed, the log.
constexpr rlim_t kMargin = 64;
constexpr rlim_t kMostPerBatch = 4096;
// Files written ahead of the batches, when the limit leaves room for them.
constexpr rlim_t kMostAhead = 32;

#ifdef BRINDLE_TEST_SEAMS
size_t g_testFileLimit = 0;
#else
constexpr size_t g_testFileLimit = 0;
#endif

// Files one batch may hold, and files that may be open ahead of the batches.
struct Limits {
    size_t perBatch = 1;
    size_t ahead = 0;
};

Limits limitsFromRlimit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return {32, 0};
    constexpr rlim_t kWanted = 2 * kMostPerBatch + kMargin + kMostAhead;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < kWanted) {
        struct rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max == RLIM_INFINITY ? kWanted : std::min(rl.rlim_max, kWanted);
        if (raised.rlim_cur > rl.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= kWanted) return {kMostPerBatch, kMostAhead};
    // Both batches together stay below what the margin leaves; one file each at the least.
    rlim_t room = rl.rlim_cur > kMargin + 2 ? rl.rlim_cur - kMargin : 2;
    return {static_cast<size_t>(std::min(room / 2, kMostPerBatch)), 0};
}

const Limits& limits() {
    static const Limits l = limitsFromRlimit();
    return l;
}

bool batchFull(const WriteBatch& batch) {
    size_t limit = g_testFileLimit ? g_testFileLimit : batchFileLimit();
    return batch.files.size() >= limit || batch.bytes >= kBatchBytes;
}

void clear(WriteBatch& batch) {
    batch.files.clear();  // discards what was not named
    batch.items.clear();
    batch.failures.clear();
    batch.bytes = 0;
}

}  // namespace

// The names of the batch before are flushed with the batch's contents: one flush of each
// file system covers both.
void WritePipeline::startFlush(std::vector<std::string> namesBefore) {
    auto names = std::make_shared<std::vector<std::string>>(std::move(namesBefore));
    WriteBatch* batch = &flushing_;
    auto job = [batch, names] { return flushBatch(*batch, *names); };
    try {
        flush_ = std::async(std::launch::async, job);
    } catch (const std::system_error&) {
        // No thread to be had: the same flush runs when it is waited for.
        flush_ = std::async(std::launch::deferred, job);
    }
}

// Names the flushed batch in list order, adding the names made to `named`. A NameStep that
// stops the pipeline has the names made so far flushed and every unnamed file discarded.
bool WritePipeline::nameFlushed(std::vector<std::string>& named) {
    if (!flush_.valid()) return true;
    std::vector<Status> flushed = flush_.get();
    WriteBatch& batch = flushing_;
    for (size_t i = 0; i < batch.files.size(); ++i) {
        const Status& outcome = batch.failures[i].ok() ? flushed[i] : batch.failures[i];
        Named made = name_(batch.items[i], batch.files[i], outcome);
        if (!made.name.empty()) named.push_back(std::move(made.name));
        if (made.stop) {
            flushNamesIn(named);
            clear(flushing_);
            clear(filling_);
            stopped_ = true;
            return false;
        }
    }
    clear(batch);
    return true;
}

// The filled batch starts its flush once the batch before it is named, which its flush
// ended; the names just made are flushed together with the new batch.
bool WritePipeline::handOver() {
    std::vector<std::string> named;
    if (!nameFlushed(named)) return false;
    std::swap(flushing_, filling_);
    startFlush(std::move(named));
    return true;
}

bool WritePipeline::add(FileWriter&& file, Status failure, size_t bytes, size_t item) {
    if (stopped_) return false;
    filling_.files.push_back(std::move(file));
    filling_.items.push_back(item);
    filling_.failures.push_back(std::move(failure));
    filling_.bytes += bytes;
    return !batchFull(filling_) || handOver();
}

bool addFile(WritePipeline& p, FileWriter&& file, size_t bytes, size_t item) {
    return p.add(std::move(file), Status{}, bytes, item);
}

bool addFailure(WritePipeline& p, Status failure, size_t item) {
    return p.add(FileWriter{}, std::move(failure), 0, item);
}

bool finishPipeline(WritePipeline& p) {
    if (p.stopped_) return false;
    if (!p.handOver()) return false;
    std::vector<std::string> named;
    if (!p.nameFlushed(named)) return false;
    flushNamesIn(named);
    return true;
}

size_t batchFileLimit() { return limits().perBatch; }

size_t filesAheadLimit() { return limits().ahead; }

#ifdef BRINDLE_TEST_SEAMS
void setBatchFileLimit(size_t files) { g_testFileLimit = files; }
#endif

std::vector<Status> flushBatch(WriteBatch& batch, const std::vector<std::string>& namesBefore) {
    size_t n = batch.files.size();
    std::vector<Status> result(n);
    std::vector<dev_t> device(n, 0);
    std::vector<bool> known(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (batch.files[i].fd() < 0) {  // failed before its flush, or already discarded
            result[i] = batch.files[i].stepError(WriteStep::Flush, EBADF);
            continue;
        }
        struct stat st {};
        if (sys::fstat(batch.files[i].fd(), &st) != 0) {
            result[i] = batch.files[i].stepError(WriteStep::Flush, errno);
            continue;
        }
        device[i] = st.st_dev;
        known[i] = true;
    }
    // Names on a file system the batch is not on get a flush of their own, first.
    std::vector<dev_t> devices;
    for (size_t i = 0; i < n; ++i)
        if (known[i] && std::find(devices.begin(), devices.end(), device[i]) == devices.end())
            devices.push_back(device[i]);
    flushNamesIn(namesBefore, devices);
    for (size_t i = 0; i < n; ++i) {
        if (!known[i]) continue;
        bool first = true;
        for (size_t j = 0; j < i && first; ++j) first = !(known[j] && device[j] == device[i]);
        if (!first || sys::syncfs(batch.files[i].fd()) == 0) continue;
        // Any file of the batch on this file system may have been lost.
        int e = errno;
        for (size_t j = 0; j < n; ++j) {
            if (known[j] && device[j] == device[i])
                result[j] = batch.files[j].stepError(WriteStep::Flush, e);
        }
    }
    return result;
}

}  // namespace brindle
