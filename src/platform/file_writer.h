// Crash-safe writing of whole files: new contents go into an unnamed file beside the
// target and get a name only once complete and flushed, so whenever the process dies the
// target holds its old contents or its new ones, and no partial file is left under a name.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace brindle {

// What a write is for; it decides the words its failures are reported with.
enum class WriteKind {
    Rewrite,   // a listed file rewritten at its path
    Document,  // the dated document
    Copy,      // a safety copy under a new name
};

// The steps of a write, each reported with a word of stepWord.
enum class WriteStep { Create, Write, Mode, Flush, Close, Link, Rename };

// The word "WORD PATH: reason" uses for a failed step of a write of this kind.
const char* stepWord(WriteKind kind, WriteStep step);

// How nameFile treats what already stands at the name.
enum class Naming {
    Replace,       // replaced whole, a link itself included: never written through
    ReplaceEmpty,  // the same, and an empty directory gives way too
    Exclusive,     // left alone: the step fails with "file exists"
};

// A file being written. Until nameFile succeeds it has no name of its own (or, on file
// systems without unnamed files, a random temporary one), and the destructor discards it.
// Its state belongs to the operations below; callers see only the open file and the
// failure of a step.
class FileWriter {
public:
    FileWriter() = default;
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();

    // The open file, for calls on the file itself (its labels, its flush); -1 when none is.
    int fd() const { return fd_; }
    // Its temporary name, when it has one ("" for an unnamed file).
    const std::string& tempPath() const { return tempPath_; }
    // "WORD TARGET: reason" for a failed step of this write (words of stepWord).
    Error stepError(WriteStep step, int errnum) const;

private:
    friend Status createFile(FileWriter& w, const std::string& target, mode_t mode, WriteKind kind);
    friend Status nameFile(FileWriter& w, const std::string& name, Naming how);
    friend void discardFile(FileWriter& w);
    // Closes a file just linked at `name`, which was free.
    Status closeLinked(const std::string& name);

    std::string target_;  // the path error texts name
    WriteKind kind_ = WriteKind::Rewrite;
    int fd_ = -1;
    std::string tempPath_;  // its temporary name, when it has one
    bool named_ = false;    // given its final name: nothing left to discard
};

// Starts a new file for target in target's directory with mode (less the umask).
Status createFile(FileWriter& w, const std::string& target, mode_t mode, WriteKind kind);
Status writeData(FileWriter& w, std::string_view data);
// Starts putting what was written so far on disk without waiting, so the flush that
// comes before naming has less left to do. Failures are left for that flush to report.
void startWriteback(FileWriter& w);
// The same for a file of `bytes` bytes only when it is large enough to gain from it: small
// files are written out together, and faster, by their batch's flush.
void startWritebackIfLarge(FileWriter& w, size_t bytes);
// Sets the exact bits on the open file (the umask took some at creation).
Status setFileMode(FileWriter& w, mode_t mode);
// Flushes the file's contents to stable storage (fsync).
Status flushFile(FileWriter& w);

// Gives the flushed file its final name, then closes it. The file is complete at the name
// or not there at all; on failure it is discarded, except when an Exclusive name is taken
// ("file exists"): the file is kept for another name.
Status nameFile(FileWriter& w, const std::string& name, Naming how);
// Closes and drops the file without naming it.
void discardFile(FileWriter& w);

// Flushes the file system holding the directory of path, so the names just made there
// survive a crash. The files themselves were flushed before; a failure here loses nothing
// that was reported as written, so it is not reported.
void flushNamesIn(const std::string& path);
// The same for many paths, with one flush of each file system that holds their directories,
// except the file systems in `flushedAfter`, which the caller flushes right after.
void flushNamesIn(const std::vector<std::string>& paths, const std::vector<dev_t>& flushedAfter = {});

}  // namespace brindle
