// A file read from start to end in pieces, for readers that never need all of it at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"

namespace brindle {

struct ReadStream {
    std::string path;
    int fd = -1;
    bool regular = false;  // a regular file, which can be read again from its start
    uint64_t size = 0;     // a regular file's size when opened
    ReadStream() = default;
    ReadStream(const ReadStream&) = delete;
    ReadStream& operator=(const ReadStream&) = delete;
    ~ReadStream();
};

// Opens path for reading, following symbolic links. Error: "open P: ...".
Status openStream(ReadStream& s, const std::string& path);

// Reads up to size bytes at offset, leaving the stream where it stands and its failure
// unrecorded: how many, 0 at the end, -1 on a failure. Safe from several threads at once.
ssize_t readAt(const ReadStream& s, char* buf, size_t size, uint64_t offset);

// The whole file as readFile reads it, from the start again for a regular file, from where
// the stream stands otherwise. Errors: "read P: ...".
Status readWhole(ReadStream& s, std::string& out);

}  // namespace brindle
