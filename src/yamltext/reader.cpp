#include "yamltext/reader.h"

#include <yaml.h>

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/log.h"

namespace brindle::yaml {

namespace {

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

int lineOf(const yaml_mark_t& mark) { return static_cast<int>(mark.line) + 1; }

std::string cstr(const yaml_char_t* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

Error parseError(const yaml_parser_t& p, std::string_view text) {
    if (p.error == YAML_MEMORY_ERROR) return Error{"yaml: out of memory", 0};
    std::string problem = p.problem ? p.problem : "unknown problem";
    if (p.error == YAML_READER_ERROR) {
        // Reader errors carry a byte offset, not a mark; in UTF-8 input the offset still
        // tells the line, in UTF-16 it does not.
        if (p.encoding == YAML_UTF8_ENCODING && p.problem_offset <= text.size()) {
            auto head = text.substr(0, p.problem_offset);
            long long line = 1 + std::count(head.begin(), head.end(), '\n');
            return Error{format("yaml: line %d: %s", line, problem), 0};
        }
        return Error{"yaml: " + problem, 0};
    }
    return Error{format("yaml: line %d: %s", lineOf(p.problem_mark), problem), 0};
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

// The event loop's working state: the collections still open, innermost last, and the
// anchors defined so far.
struct Builder {
    Document& doc;
    std::vector<Node*> open;
    std::unordered_map<std::string, Node*> anchors;
    // Anchored collections not yet closed: an alias to one of them would make the tree
    // contain itself.
    std::unordered_set<const Node*> openAnchored;
};

Node* newNode(Builder& b, NodeKind kind, const yaml_mark_t& mark) {
    Node& n = b.doc.nodes.emplace_back();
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

void closeCollection(Builder& b) {
    if (b.open.empty()) return;
    Node* n = b.open.back();
    b.open.pop_back();
    if (!n->anchor.empty()) b.openAnchored.erase(n);
}

// Adds one event to the tree. done is set when the first document (or the stream) ends.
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
            n->value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
            defineAnchor(b, n, e.data.scalar.anchor);
            return {};
        }
        case YAML_SEQUENCE_START_EVENT: {
            Node* n = newNode(b, NodeKind::Sequence, e.start_mark);
            n->tag = cstr(e.data.sequence_start.tag);
            return openCollection(b, n, e.data.sequence_start.anchor, e.start_mark);
        }
        case YAML_MAPPING_START_EVENT: {
            Node* n = newNode(b, NodeKind::Mapping, e.start_mark);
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
            Node* n = newNode(b, NodeKind::Alias, e.start_mark);
            n->value = std::move(name);
            n->target = it->second;
            return {};
        }
        default:  // stream and document starts carry nothing for the tree
            return {};
    }
}

// Characters in the text as libyaml's marks count them: code points, the BOM not counted.
size_t charCount(std::string_view text, yaml_encoding_t encoding) {
    if (encoding == YAML_UTF16LE_ENCODING || encoding == YAML_UTF16BE_ENCODING) {
        // Code units after the two-byte BOM; a low surrogate ends a pair counted already.
        const size_t high = encoding == YAML_UTF16LE_ENCODING ? 1 : 0;
        size_t n = 0;
        for (size_t i = 2; i + 1 < text.size(); i += 2) {
            unsigned top = static_cast<unsigned char>(text[i + high]);
            n += top < 0xDC || top > 0xDF;
        }
        return n;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// How the event loop treats the end of the input.
enum class Input {
    Whole,   // the whole text
    Prefix,  // a prefix of it: the first document must end by a marker before the last
             // character, so that the bytes cut off could not have changed it
};

struct Outcome {
    Status err;
    bool readerError = false;  // an encoding error or a character not allowed, found by
                               // libyaml's reader
    size_t offset = 0;         // where, in bytes of the input, for a reader error
};

// libyaml's input callback over a ReadPiece: 1 with the count read (0 at the end), 0 on a
// failure.
int readPieceHandler(void* data, unsigned char* buffer, size_t size, size_t* sizeRead) {
    long n = (*static_cast<const ReadPiece*>(data))(reinterpret_cast<char*>(buffer), size);
    if (n < 0) return 0;
    *sizeRead = static_cast<size_t>(n);
    return 1;
}

// Parses text, or when pieces is given the bytes it reads (text is then empty).
Outcome run(std::string_view text, Document& doc, Input input, const ReadPiece* pieces = nullptr) {
    Outcome out;
    doc.nodes.clear();
    doc.root = nullptr;
    ParserGuard pg;
    if (!yaml_parser_initialize(&pg.parser)) {
        out.err = Error{"yaml: out of memory", 0};
        return out;
    }
    pg.live = true;
    // libyaml detects the encoding itself: UTF-8 (its BOM skipped) or UTF-16 by its BOM.
    if (pieces) {
        yaml_parser_set_input(&pg.parser, readPieceHandler, const_cast<ReadPiece*>(pieces));
    } else {
        yaml_parser_set_input_string(&pg.parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    const Error cut{"yaml: the first document does not end within the text", 0};

    Builder b{doc, {}, {}, {}};
    bool done = false;
    while (!done && out.err.ok()) {
        EventGuard eg;
        if (!yaml_parser_parse(&pg.parser, &eg.event)) {
            out.err = parseError(pg.parser, text);
            out.readerError = pg.parser.error == YAML_READER_ERROR;
            out.offset = pg.parser.problem_offset;
            break;
        }
        eg.live = true;
        // Stop at the end of the first document: whatever follows is not ours to read,
        // not even far enough to find its syntax errors.
        out.err = addEvent(b, eg.event, done);
        if (!done || input == Input::Whole || !out.err.ok()) continue;
        if (eg.event.type != YAML_DOCUMENT_END_EVENT) {
            out.err = cut;
        } else if (!eg.event.data.document_end.implicit) {
            if (eg.event.end_mark.index >= charCount(text, pg.parser.encoding)) out.err = cut;
        } else {
            // Ended without "...": only a following "---" within the prefix makes it certain.
            EventGuard next;
            if (!yaml_parser_parse(&pg.parser, &next.event)) {
                out.err = cut;
            } else {
                next.live = true;
                if (next.event.type != YAML_DOCUMENT_START_EVENT ||
                    next.event.end_mark.index >= charCount(text, pg.parser.encoding)) {
                    out.err = cut;
                }
            }
        }
    }
    if (!out.err.ok()) {
        doc.nodes.clear();
        doc.root = nullptr;
    }
    return out;
}

}  // namespace

Status parseFirstDocument(std::string_view text, Document& doc) {
    Outcome whole = run(text, doc, Input::Whole);
    if (!whole.err.ok() && whole.readerError && whole.offset <= text.size()) {
        // libyaml's reader checks the encoding ahead of the parser, so the bad bytes may lie
        // past the end of the first document. Parsing the text before them tells.
        if (run(text.substr(0, whole.offset), doc, Input::Prefix).err.ok()) return {};
    }
    return whole.err;
}

bool parseFirstDocumentInPieces(const ReadPiece& read, Document& doc) {
    return run({}, doc, Input::Whole, &read).err.ok();
}

}  // namespace brindle::yaml
