// Many files written in list order: each batch is flushed on a second thread while the next
// is written, and its files are named in list order on the caller's thread once their own
// flush has ended. The open descriptors stay within the process's limit whatever it is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/file_writer.h"

namespace brindle {

// What the caller made of one file whose turn to be named has come.
struct Named {
    std::string name;   // the name it gave the file, flushed with the next batch; "" for none
    bool stop = false;  // end the pipeline here: nothing after this file is named
};

// Names the file of `item` (the caller's own number for it), or reports why it cannot be:
// `outcome` is the failure recorded when it was added, else its flush's result. Called on
// the caller's thread, in the order the files were added.
using NameStep = std::function<Named(size_t item, FileWriter& file, const Status& outcome)>;

// Files written and waiting for their flush. One flush of each file system per batch covers
// its contents (before they are named) and the names of the batch before; a disk cache
// flush per batch instead of two per file, which dominates writing many files.
struct WriteBatch {
    std::vector<FileWriter> files;
    std::vector<size_t> items;
    std::vector<Status> failures;  // a failure recorded when the file was added, per file
    size_t bytes = 0;
};

// Files added in list order, named by `name` once flushed. Its batches are its own: callers
// only add files and finish it.
class WritePipeline {
public:
    explicit WritePipeline(NameStep name) : name_(std::move(name)) {}
    WritePipeline(const WritePipeline&) = delete;
    WritePipeline& operator=(const WritePipeline&) = delete;

private:
    friend bool addFile(WritePipeline& p, FileWriter&& file, size_t bytes, size_t item);
    friend bool addFailure(WritePipeline& p, Status failure, size_t item);
    friend bool finishPipeline(WritePipeline& p);
    bool add(FileWriter&& file, Status failure, size_t bytes, size_t item);
    void startFlush(std::vector<std::string> namesBefore);
    bool nameFlushed(std::vector<std::string>& named);
    bool handOver();

    NameStep name_;
    WriteBatch filling_;   // being written
    WriteBatch flushing_;  // the batch before it, flushed on the second thread meanwhile
    std::future<std::vector<Status>> flush_;  // ends before the batch it flushes goes
    bool stopped_ = false;
};

constexpr size_t kBatchBytes = 128u << 20;

// Adds a written file (not yet flushed) for `item`; when the batch is full it is handed
// over: the batch before it is named, then this one's flush starts. False once a NameStep
// has stopped the pipeline (every unnamed file is then discarded).
bool addFile(WritePipeline& p, FileWriter&& file, size_t bytes, size_t item);
// Adds, in its place in the list, an item whose file failed before it could be flushed.
bool addFailure(WritePipeline& p, Status failure, size_t item);
// Names every file added so far and flushes the names. False when a NameStep stopped it.
bool finishPipeline(WritePipeline& p);

// Files one batch may hold: half of what the soft limit of open files leaves after a margin
// for everything else the run opens, as two batches are open at once; at most 4096. The
// first call raises the soft limit towards the hard one.
size_t batchFileLimit();
// Files that may be open written, not yet added, besides the two batches: 0 when the soft
// limit of open files leaves no room for them.
size_t filesAheadLimit();
#ifdef BRINDLE_TEST_SEAMS
// Tests: batches of at most `files` files (0: the limit above).
void setBatchFileLimit(size_t files);
#endif

// Flushes every file system that holds a file of the batch, once each, and so the names
// made in `namesBefore` on them; names elsewhere get a flush of their own. The result has
// one status per file: the failed flush of its file system, or success.
std::vector<Status> flushBatch(WriteBatch& batch, const std::vector<std::string>& namesBefore = {});

}  // namespace brindle
