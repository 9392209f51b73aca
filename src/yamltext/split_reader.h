// Reading a large document on several threads. The text is cut before entries of one long
// block sequence; each piece after the first gets a libyaml parser of its own, and its items
// join the sequence the first parser finds open where the text was cut. The pieces are used
// only when their events prove that the joined tree is the one a single parse gives;
// anything else is left to that parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "yamltext/node.h"

namespace brindle::yaml {

// Reads up to size bytes at offset into buf: how many, 0 at the end, -1 on a failure. Called
// from several threads at once.
using ReadAt = std::function<long(char* buf, size_t size, uint64_t offset)>;

// The conditions a split must meet, numbered as at the head of split_reader.cpp.
enum class SplitCheck : unsigned char {
    None,  // met: the split was used
    S1, S2, S3, S4, S5, S6, S7, S8, S9, S10, S11, S12, S13, S14, S15, S16, S17, S18,
    Abandoned,  // a part stopped because another failed (never the reported condition)
};

// Parses the first document of a text of about `size` bytes in up to `pieces` pieces, each
// on a thread of its own, and reads the text to its end: true with the tree
// parseFirstDocument gives. False when the text does not cut so, is bad, or a read failed;
// the caller then parses it whole, which tells the error. When asked `why`, it gets the
// failed condition first in the text's order (every part then runs to its end). Literal
// blocks whose texts reach `deferFrom` bytes (0: none) are left in the text (Node::deferred).
bool parseFirstDocumentSplit(const ReadAt& readAt, uint64_t size, unsigned pieces, Document& doc,
                             SplitCheck* why = nullptr, uint64_t deferFrom = 0);

}  // namespace brindle::yaml
