// Reading YAML text into a node tree: the first document only, as libyaml reports it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/error.h"
#include "yamltext/literal_skim.h"
#include "yamltext/node.h"

namespace brindle::yaml {

// Parses the first document of text (UTF-8, with or without BOM, or UTF-16 with BOM). A
// document that ends without a marker must be followed by a sound event (the stream's end
// or a next document's start), else its error is the text's; nothing further is read. No
// document leaves doc.root null.
// Errors read "yaml: line N: problem" (or "yaml: problem" when no line is known).
Status parseFirstDocument(std::string_view text, Document& doc);

// Reads up to size bytes into buf: how many, 0 at the end, -1 on a failure.
using ReadPiece = std::function<long(char* buf, size_t size)>;

// The same parse over a text read in pieces, so the whole text is never held: true with the
// tree parseFirstDocument would give. On false, whether the text is bad or a read failed,
// only parseFirstDocument over the whole text tells the error.
bool parseFirstDocumentInPieces(const ReadPiece& read, Document& doc);

// The same, with literal blocks read past libyaml (literal_skim.h): None only with the tree
// parseFirstDocument gives, else the condition of literal_skim.cpp that declined the parse
// (K1 also when the text is bad or a read failed). Blocks whose texts reach `deferFrom`
// bytes (0: none) are left in the text (Node::deferred), at the offsets of what `read` gave
// from the start.
SkimCheck parseFirstDocumentSkimmed(const ReadPiece& read, Document& doc, uint64_t deferFrom = 0);

}  // namespace brindle::yaml
