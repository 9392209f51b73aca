// One apply of a document at a time: a run holds a lock on the document file until it ends,
// and a second run waits for it, printing nothing.
#pragma once

#include <string>

namespace brindle {

// Waits for the exclusive lock on the file at path and keeps it for the life of the process.
// A file that cannot be opened or locked is left to the load to report: the run goes on.
void holdRunLock(const std::string& path);

}  // namespace brindle
