#include "compare/compare_configs.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "compare/diff.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/sys.h"

namespace brindle {

namespace {

// Errors that say no file can be reached at the path at all: a component that is not a
// directory, a loop of links, a name too long to exist, a name no file can have (a NUL).
bool namesNoFile(int code) {
    return code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG || code == EINVAL;
}

// What comparing one entry found, kept until it is its turn to be written out.
struct Outcome {
    bool missing = false;   // no file at the path
    std::string readError;  // why an existing file could not be read
    bool noReport = false;  // a file that exists but cannot be read is not empty
    std::string report;     // empty when the texts are equal
};

// Reads the host file and diffs it; prints nothing, so entries can be compared in any order.
Outcome compareEntry(const FileEntry& file) {
    Outcome o;
    std::string host;
    if (Status err = readFile(file.Path, host); !err.ok()) {
        if (isNotExist(err)) {
            o.missing = true;
        } else {
            o.readError = err.text();
            // A report against the empty text would tell a reader of standard output that
            // the file has no lines.
            o.noReport = !namesNoFile(err.code());
            if (o.noReport) return o;
        }
        // There is no file at the path: the report shows every line as to be added.
        host.clear();
    }
    o.report = diffReport(file.Path, host, file.Contents.Inline);
    return o;
}

void writeOutcome(const FileEntry& file, const Outcome& o) {
    if (o.missing) logOperands({"File does not exist:", file.Path});
    if (!o.readError.empty()) logMessage(o.readError);
    if (o.noReport) return;
    if (o.report.empty()) {
        logMessage(format("Configs are identical: %s", file.Path));
        return;
    }
    // A closed or full standard output must not stop the other entries; there is nowhere
    // better to report it than the output that failed.
    (void)sys::writeAll(STDOUT_FILENO, o.report.data(), o.report.size());
}

CompareThreads threadsMode = CompareThreads::Auto;

// A second thread pays off only over many entries; until then the loop stays plain.
constexpr size_t kAheadFromEntries = 32;
// How far the entries compared run ahead of the one written out: in entries, and in bytes of
// document text (the host files and reports held are of about that size).
constexpr size_t kAheadEntries = 64;
constexpr uint64_t kAheadBytes = 16u << 20;

// Two threads take the entries in list order and compare them; this one also writes the
// outcomes out in list order, so the output is the plain loop's byte for byte. False, with
// nothing done, when no second thread can be started.
bool compareOnTwoThreads(const std::vector<FileEntry>& files) {
    const size_t n = files.size();
    std::vector<uint64_t> upTo(n + 1, 0);  // document text of the entries before each
    for (size_t i = 0; i < n; ++i) upTo[i + 1] = upTo[i] + files[i].Contents.Inline.size();

    std::mutex m;
    std::condition_variable cv;
    size_t next = 0;     // the first entry nobody has taken
    size_t written = 0;  // entries written out
    std::vector<Outcome> outcomes(n);
    std::vector<char> ready(n, 0);
    // The entry being written out may always be taken; others only within the bounds.
    auto mayTake = [&] {
        return next < n && (next == written || (next < written + kAheadEntries &&
                                                upTo[next + 1] - upTo[written] <= kAheadBytes));
    };
    auto takeAndCompare = [&](std::unique_lock<std::mutex>& lock) {
        size_t j = next++;
        lock.unlock();
        Outcome o = compareEntry(files[j]);
        lock.lock();
        outcomes[j] = std::move(o);
        ready[j] = 1;
        cv.notify_all();
    };

    std::thread helper;
    try {
        helper = std::thread([&] {
            std::unique_lock<std::mutex> lock(m);
            for (;;) {
                cv.wait(lock, [&] { return next >= n || mayTake(); });
                if (next >= n) return;
                takeAndCompare(lock);
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        std::unique_lock<std::mutex> lock(m);
        while (!ready[k]) {
            if (mayTake())
                takeAndCompare(lock);
            else
                cv.wait(lock, [&] { return ready[k] || mayTake(); });
        }
        Outcome o = std::move(outcomes[k]);
        lock.unlock();
        writeOutcome(files[k], o);
        lock.lock();
        written = k + 1;
        cv.notify_all();
    }
    helper.join();
    return true;
}

}  // namespace

void CompareConfigs(const ButaneYamlConfig& doc) {
    const std::vector<FileEntry>& files = doc.Storage.Files;
    bool two = threadsMode == CompareThreads::Two ||
               (threadsMode == CompareThreads::Auto && files.size() >= kAheadFromEntries &&
                sys::usableCpus() >= 2);
    if (two && compareOnTwoThreads(files)) return;
    for (const FileEntry& file : files) writeOutcome(file, compareEntry(file));
}

void setCompareThreads(CompareThreads mode) { threadsMode = mode; }

}  // namespace brindle
