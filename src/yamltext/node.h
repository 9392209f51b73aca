// The reader's node tree: the first document of a YAML text as libyaml reports it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace brindle::yaml {

enum class NodeKind { Scalar, Sequence, Mapping, Alias };

// A literal block's text left in the document, read when it is needed (readDeferred in
// literal_skim.h): the lines at [from, to) of the text, joined as a literal block joins them.
struct DeferredText {
    uint64_t from = 0;  // where the block's first line of text starts
    uint64_t to = 0;    // just past the line break of the block's last line
    uint64_t leadingBlanks = 0;
    uint64_t indent = 0;
    char chomp = 0;
    uint64_t size = 0;  // bytes of the text
};
enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node {
    NodeKind kind = NodeKind::Scalar;
    ScalarStyle style = ScalarStyle::Plain;  // scalars only
    std::string tag;     // the tag as written, expanded ("tag:yaml.org,2002:str"); empty if none
    std::string value;   // a scalar's text; an alias's anchor name
    std::string anchor;  // the anchor defined on this node, if any
    int line = 0;        // 1-based line of the node's start
    int column = 0;      // 0-based column of the node's start
    std::vector<Node*> children;  // sequence items; mapping keys and values alternating
    const Node* target = nullptr;  // for an alias: the node its anchor named
    bool underAnchor = false;  // this node or a collection around it has an anchor, so an
                               // alias may reach it; otherwise it is reached only once
    // A literal block whose text was left in the document (value is then empty).
    std::shared_ptr<const DeferredText> deferred;
};

// The nodes live in an arena so deep trees never recurse when they are freed.
struct Document {
    std::deque<Node> nodes;
    std::vector<std::deque<Node>> joined;  // the arenas of pieces parsed apart and joined in
    Node* root = nullptr;  // null when the text holds no document
};

// Collections nested deeper than this are refused, so nothing built from a tree can run
// out of stack.
inline constexpr int kMaxNodeDepth = 10000;

}  // namespace brindle::yaml
