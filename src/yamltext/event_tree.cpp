#include "yamltext/event_tree.h"

#include "platform/log.h"

namespace brindle::yaml {

int lineOf(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

const Node kTakenItem{};

namespace {

std::string cstr(const yaml_char_t* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

ScalarStyle styleOf(yaml_scalar_style_t s) {
    switch (s) {
        case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
        case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
        case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
        case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
        default: return ScalarStyle::Plain;
    }
}

// Whether a mapping starting now is an item to offer to the document's taker.
bool offered(const Builder& b, const yaml_char_t* anchor) {
    return b.doc.taker && !b.itemRoot && !anchor && !b.open.empty() &&
           b.open.back()->kind == NodeKind::Sequence && !b.open.back()->underAnchor &&
           b.doc.taker->watches(b.open);
}

Node* newNode(Builder& b, NodeKind kind, const yaml_mark_t& mark, bool item = false) {
    Node& n = (b.itemRoot || item ? b.item : b.doc.nodes).emplace_back();
    n.kind = kind;
    n.line = lineOf(mark);
    n.column = static_cast<int>(mark.column);
    if (b.open.empty()) {
        b.doc.root = &n;
    } else {
        b.open.back()->children.push_back(&n);
        n.underAnchor = b.open.back()->underAnchor;
    }
    return &n;
}

void defineAnchor(Builder& b, Node* n, const yaml_char_t* anchor) {
    if (!anchor) return;
    if (b.itemRoot) b.keepItem = true;
    n->anchor = cstr(anchor);
    n->underAnchor = true;
    b.anchors[n->anchor] = n;
}

Status openCollection(Builder& b, Node* n, const yaml_char_t* anchor, const yaml_mark_t& mark) {
    defineAnchor(b, n, anchor);
    if (!n->anchor.empty()) b.openAnchored.insert(n);
    b.open.push_back(n);
    if (b.open.size() > static_cast<size_t>(kMaxNodeDepth)) {
        return Error{format("yaml: line %d: exceeded max depth of %d", lineOf(mark), kMaxNodeDepth), 0};
    }
    return {};
}

// An offered item has closed: taken, or its nodes join the tree's.
void finishItem(Builder& b) {
    Node* seq = b.open.back();
    if (!b.keepItem && b.doc.taker->take(*seq, *b.itemRoot, b.item)) {
        seq->children.back() = const_cast<Node*>(&kTakenItem);
        b.item.clear();
    } else {
        b.doc.joined.push_back(std::move(b.item));  // moving keeps every node where it is
        b.item = {};
    }
    b.itemRoot = nullptr;
    b.keepItem = false;
}

void closeCollection(Builder& b) {
    if (b.open.empty()) return;
    Node* n = b.open.back();
    b.open.pop_back();
    if (!n->anchor.empty()) b.openAnchored.erase(n);
    if (n == b.itemRoot) finishItem(b);
}

}  // namespace

Status addEvent(Builder& b, const yaml_event_t& e, bool& done) {
    switch (e.type) {
        case YAML_STREAM_END_EVENT:
        case YAML_DOCUMENT_END_EVENT:
            done = true;
            return {};
        case YAML_SCALAR_EVENT: {
            Node* n = newNode(b, NodeKind::Scalar, e.start_mark);
            n->style = styleOf(e.data.scalar.style);
            n->tag = cstr(e.data.scalar.tag);
            if (b.skim && e.data.scalar.style == YAML_LITERAL_SCALAR_STYLE) {
                DeferredText where;
                bool deferred = false;
                if (takeSkimmed(*b.skim, e, n->value, where, deferred) != SkimCheck::None)
                    return Error{format("yaml: line %d: a skimmed block is not libyaml's", lineOf(e.start_mark)), 0};
                if (deferred) n->deferred = std::make_shared<const DeferredText>(where);
            } else {
                n->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
            }
            defineAnchor(b, n, e.data.scalar.anchor);
            return {};
        }
        case YAML_SEQUENCE_START_EVENT: {
            Node* n = newNode(b, NodeKind::Sequence, e.start_mark);
            n->tag = cstr(e.data.sequence_start.tag);
            return openCollection(b, n, e.data.sequence_start.anchor, e.start_mark);
        }
        case YAML_MAPPING_START_EVENT: {
            bool item = offered(b, e.data.mapping_start.anchor);
            Node* n = newNode(b, NodeKind::Mapping, e.start_mark, item);
            if (item) b.itemRoot = n;
            n->tag = cstr(e.data.mapping_start.tag);
            return openCollection(b, n, e.data.mapping_start.anchor, e.start_mark);
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            closeCollection(b);
            return {};
        case YAML_ALIAS_EVENT: {
            std::string name = cstr(e.data.alias.anchor);
            auto it = b.anchors.find(name);
            if (it == b.anchors.end()) {
                return Error{format("yaml: line %d: unknown anchor %q referenced", lineOf(e.start_mark), name), 0};
            }
            if (b.openAnchored.count(it->second)) {
                return Error{format("yaml: line %d: anchor %q value contains itself", lineOf(e.start_mark), name), 0};
            }
            if (b.itemRoot) b.keepItem = true;
            Node* n = newNode(b, NodeKind::Alias, e.start_mark);
            n->value = std::move(name);
            n->target = it->second;
            return {};
        }
        default:  // stream and document starts carry nothing for the tree
            return {};
    }
}

}  // namespace brindle::yaml
