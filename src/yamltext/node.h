// The reader's node tree: the first document of a YAML text as libyaml reports it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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

// Takes whole items of the sequences it watches out of the tree as they close, so a long
// list never stands as nodes: its reader decodes each item at once instead. An item an
// alias could reach (under an anchor) or that holds an anchor or an alias is always kept.
struct ItemTaker {
    // Whether the mapping items of the innermost of `open` (outermost first), a sequence,
    // are offered.
    std::function<bool(const std::vector<Node*>& open)> watches;
    // Offered a closed item of seq, its nodes all in `nodes`: true when it is taken (the
    // nodes are dropped and kTakenItem stands in its place), false to keep it.
    std::function<bool(const Node& seq, Node& item, std::deque<Node>& nodes)> take;
    // A parse begins, or failed: whatever was taken is void.
    std::function<void()> reset;
};

// The nodes live in an arena so deep trees never recurse when they are freed.
struct Document {
    std::deque<Node> nodes;
    std::vector<std::deque<Node>> joined;  // the arenas of pieces parsed apart and joined in
    Node* root = nullptr;  // null when the text holds no document
    // Set before a parse that reads the text as one piece: items it takes are not nodes.
    ItemTaker* taker = nullptr;
};

// Stands in a watched sequence for each item its taker took.
extern const Node kTakenItem;

// Collections nested deeper than this are refused, so nothing built from a tree can run
// out of stack.
inline constexpr int kMaxNodeDepth = 10000;

}  // namespace brindle::yaml
