// Decoding rules for node trees, shared by the configuration loader and the generic decode.
// They hold the walk over a tree: alias steps and their limits, merge keys, duplicate
// keys, and the error texts of decoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "yamltext/node.h"

namespace brindle::yaml {

// The prefix of the standard tags as libyaml expands them ("!!str" is "tag:yaml.org,2002:str").
inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

// One error line of "yaml: unmarshal errors:", kept with the node's place for ordering.
struct WalkIssue {
    int line = 0;
    int column = 0;
    std::string text;  // "line N: ..."
};

// The state of one decode of a document.
struct Walk {
    long long steps = 0;       // nodes decoded, alias nodes and their targets included
    long long aliasSteps = 0;  // of those, the ones reached through an alias
    std::vector<WalkIssue> issues;
};

// One entry of a mapping as decoding sees it: the key already stepped into (an alias
// followed), the value as written.
struct MapEntry {
    const Node* key = nullptr;
    const Node* value = nullptr;
    bool viaAlias = false;  // the entry was reached through an alias
    bool merged = false;    // the entry came in through a merge key
};

// Counts the step onto n and, when n is an alias, the step onto its target; n and viaAlias
// then name the node to decode. Error: "yaml: document contains excessive aliasing".
Status stepInto(Walk& w, const Node*& n, bool& viaAlias);

// Counts `count` steps onto nodes not reached through an alias, one by one as stepInto
// would: the decode of an item taken from the tree (ItemTaker), reached by the walk.
Status countSteps(Walk& w, long long count);

// The entries of mapping m (already stepped into): its own entries in written order, then
// those of its merge keys, nearest and earliest first. A mapping with duplicate keys gets
// an issue per repeated key and no entries; clean tells which happened.
Status mappingEntries(Walk& w, const Node* m, bool viaAlias, std::vector<MapEntry>& out,
                      bool& clean);

// Reports each key of mapping m that repeats an earlier one (same node kind, same text);
// true when it reported any.
bool reportedDuplicateKeys(Walk& w, const Node& m);

// A plain untagged null word (empty, "~", "null", "Null", "NULL") or a "!!null" tag.
bool isNullScalar(const Node& n);

// The short tag that error texts give a node: "!!str", "!!int", ..., "!!seq", "!!map".
std::string kindTag(const Node& n);

// Records "line N: cannot unmarshal KIND[ `text`] into target" for node n.
void addTypeError(Walk& w, const Node& n, std::string_view target);

// Records "line N: TEXT" for node n.
void addIssue(Walk& w, const Node& n, std::string text);

// "yaml: unmarshal errors:" with every recorded issue in document order, or success.
Status walkResult(Walk& w);

// A text as error lines show it: cut to its first 7 bytes and "..." when longer than 10.
std::string sampleText(std::string_view text);

inline bool hasTag(const Node& n, std::string_view name) {
    return n.tag.size() == kStandardTagPrefix.size() + name.size() &&
           std::string_view(n.tag).substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix &&
           std::string_view(n.tag).substr(kStandardTagPrefix.size()) == name;
}

}  // namespace brindle::yaml
