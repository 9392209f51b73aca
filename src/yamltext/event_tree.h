// Building the node tree from libyaml's events: one builder per parse, fed event by event.
#pragma once

#include <yaml.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "yamltext/literal_skim.h"
#include "yamltext/node.h"

namespace brindle::yaml {

// Owns the libyaml parser and frees it on every way out.
struct ParserGuard {
    yaml_parser_t parser;
    bool live = false;
    ~ParserGuard() {
        if (live) yaml_parser_delete(&parser);
    }
};

struct EventGuard {
    yaml_event_t event;
    bool live = false;
    ~EventGuard() {
        if (live) yaml_event_delete(&event);
    }
};

// The 1-based line of a libyaml mark.
int lineOf(const yaml_mark_t& mark);

// The event loop's working state: the collections still open, innermost last, and the
// anchors defined so far.
struct Builder {
    explicit Builder(Document& d, Skim* s = nullptr) : doc(d), skim(s) {}
    Document& doc;
    std::vector<Node*> open;
    std::unordered_map<std::string, Node*> anchors;
    // Anchored collections not yet closed: an alias to one of them would make the tree
    // contain itself.
    std::unordered_set<const Node*> openAnchored;
    // When libyaml reads a skimmed text: literal blocks take their text from it.
    Skim* skim;
    // An item offered to doc.taker, while it is open: its nodes go to `item`, and it is kept
    // when an anchor or an alias turns up inside it.
    Node* itemRoot = nullptr;
    bool keepItem = false;
    std::deque<Node> item;
};

// Adds one event to the tree. done is set when the first document (or the stream) ends.
Status addEvent(Builder& b, const yaml_event_t& e, bool& done);

}  // namespace brindle::yaml
