// Node-for-node comparison of two trees, for checks that two ways of reading a text agree.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "yamltext/node.h"

namespace brindle::yaml {

// Empty when the trees are the same: kinds, styles, tags, values, anchors, marks, the
// underAnchor flags, children and alias targets; otherwise where they first differ.
inline std::string treeDifference(const Node* a, const Node* b) {
    std::unordered_map<const Node*, const Node*> seen;  // a's nodes to b's
    std::vector<std::pair<const Node*, const Node*>> todo{{a, b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (!x || !y) {
            if (x != y) return "one tree is empty";
            continue;
        }
        std::string where = "node at line " + std::to_string(x->line) + " column " +
                            std::to_string(x->column) + ": ";
        if (x->kind != y->kind || x->style != y->style) return where + "kind or style";
        if (x->tag != y->tag || x->value != y->value || x->anchor != y->anchor)
            return where + "tag, value or anchor";
        if (x->line != y->line || x->column != y->column)
            return where + "mark differs (" + std::to_string(y->line) + ":" + std::to_string(y->column) + ")";
        if (x->underAnchor != y->underAnchor) return where + "underAnchor";
        if (x->children.size() != y->children.size()) return where + "number of children";
        seen[x] = y;
        if (x->kind == NodeKind::Alias) {
            auto t = seen.find(x->target);
            if (t == seen.end() || t->second != y->target) return where + "alias target";
        }
        // Children in reverse, so that they are visited in document order.
        for (size_t i = x->children.size(); i-- > 0;) todo.emplace_back(x->children[i], y->children[i]);
    }
    return "";
}

}  // namespace brindle::yaml
