// Reading the first document of a file's text the cheapest sound way: in pieces on several
// threads when it is large, else parsed as it is read; either way literal blocks are read
// past libyaml when that is sound. The text is never held beside its tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yamltext/node.h"
#include "yamltext/split_reader.h"

namespace brindle::yaml {

// What readFirstDocument made of the text.
enum class TextRead {
    Parsed,      // the tree parseFirstDocument gives, and every byte of the text was read
    ReadFailed,  // a read failed; its errno is in readErrno
    Unparsed,    // only parseFirstDocument over the whole text can tell what is wrong with it
};

// Parses the first document of a text of `size` bytes when opened, read through readAt
// (called from several threads at once) to its end; a text worth two pieces or more is
// parsed in pieces on up to `processors` threads. Literal blocks whose texts reach
// `deferFrom` bytes (0: none) are left in the text (Node::deferred), at their offsets.
TextRead readFirstDocument(const ReadAt& readAt, uint64_t size, unsigned processors, Document& doc,
                           int& readErrno, uint64_t deferFrom = 0);

#ifdef BRINDLE_TEST_SEAMS
// Tests: pieces of at least `bytes` bytes (0: the usual bound), so that a small text is
// split too.
void setSplitPieceBytes(size_t bytes);
#endif

}  // namespace brindle::yaml
