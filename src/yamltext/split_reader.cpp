// How a cut is proven sound. Cuts are made only before lines "- ..." at one column C. Take the
// state of a single parse at such a line: if a block sequence whose entries stand at column C
// is open, nothing else (a flow collection, a quoted scalar) is, and everything parsed since
// that sequence began lies inside it, then the line is a new entry of it, whatever came
// before. The checks below establish exactly that at every cut:
//  - the first parser reads the text up to the first cut and then, spliced on, the text from
//    where the sequence ends; where the splice is reached it must find such a sequence open
//    and no flow collection, and no quoted scalar may run across the splice;
//  - each later piece, parsed alone, must be one block sequence at column C that ends only at
//    the piece's end, with no anchors and no aliases (an alias could name an anchor of another
//    piece), and no node placed by the piece's end (its mark would be that of the next line);
//  - the last piece tells where the sequence ends: the line of the token that closed it, a
//    line at column C or less. The first parser's text goes on from the start of that line.
// Lines are counted from "\n" alone, so a text holding any other line break is not cut; the
// marks of the pieces and of the text after the splice are moved by the lines before them.
#include "yamltext/split_reader.h"

#include <yaml.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "yamltext/byte_scan.h"
#include "yamltext/event_tree.h"

namespace brindle::yaml {

namespace {

constexpr uint64_t kToEnd = UINT64_MAX;
// How far past each cut point an entry line is looked for.
constexpr size_t kWindow = 256 * 1024;
// How many line starts the last piece remembers at most: more than libyaml reads ahead of
// its events.
constexpr size_t kLineStarts = 1 << 16;

// The lines of a piece, and whether it holds a line break other than "\n" (CR, NEL, LS or
// PS), which libyaml counts as well.
struct LineCount {
    uint64_t lines = 0;
    bool otherBreak = false;
    unsigned char before[2] = {0, 0};  // the two bytes before the current read, last first
    std::vector<uint64_t>* starts = nullptr;  // when kept: line L starts at [L % its size]
};

void countLines(LineCount& lc, const char* p, size_t n, uint64_t offset) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    auto at = [&](size_t i, size_t back) -> unsigned char {
        return i >= back ? u[i - back] : lc.before[back - i - 1];
    };
    for (size_t i = 0; i < n && !lc.otherBreak; ++i) {
        i = findOtherBreakByte(u, i, n);
        if (i >= n) break;
        unsigned char c = u[i];
        if (c == '\r' || (c == 0x85 && at(i, 1) == 0xC2) ||
            ((c == 0xA8 || c == 0xA9) && at(i, 1) == 0x80 && at(i, 2) == 0xE2)) {
            lc.otherBreak = true;
        }
    }
    if (n >= 2) {
        lc.before[1] = static_cast<unsigned char>(p[n - 2]);
    } else if (n == 1) {
        lc.before[1] = lc.before[0];
    }
    if (n >= 1) lc.before[0] = static_cast<unsigned char>(p[n - 1]);
    if (!lc.starts) {
        lc.lines += countByte(u, n, '\n');
        return;
    }
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', p + n - q)));) {
        ++q;
        ++lc.lines;
        (*lc.starts)[lc.lines % lc.starts->size()] = offset + static_cast<uint64_t>(q - p);
    }
}

// Where the text is cut: before lines opening an entry ("- ") at one column.
struct Cuts {
    std::vector<uint64_t> at;
    size_t column = 0;
};

// The entry lines wholly inside the window read at offset (the first line only when the
// window starts the text): offsets and columns.
std::vector<std::pair<uint64_t, size_t>> entryLines(const ReadAt& readAt, uint64_t offset,
                                                     uint64_t size) {
    std::vector<std::pair<uint64_t, size_t>> found;
    if (offset >= size) return found;
    std::string window(static_cast<size_t>(std::min<uint64_t>(kWindow, size - offset)), '\0');
    long n = readAt(window.data(), window.size(), offset);
    if (n <= 0) return found;
    window.resize(static_cast<size_t>(n));
    size_t line = offset == 0 ? 0 : window.find('\n');
    if (line != std::string::npos && offset != 0) ++line;
    while (line != std::string::npos && line < window.size()) {
        size_t lf = window.find('\n', line);
        if (lf == std::string::npos) break;
        size_t indent = line;
        while (indent < lf && window[indent] == ' ') ++indent;
        if (indent + 1 <= lf && window[indent] == '-' &&
            (indent + 1 == lf || window[indent + 1] == ' ')) {
            found.emplace_back(offset + line, indent - line);
        }
        line = lf + 1;
    }
    return found;
}

// Cut points near size*k/pieces: the first at the least indented entry line past its point,
// the others at the first entry line of that column past theirs.
Cuts findCuts(const ReadAt& readAt, uint64_t size, unsigned pieces) {
    Cuts cuts;
    for (unsigned k = 1; k < pieces; ++k) {
        uint64_t from = size / pieces * k;
        if (!cuts.at.empty()) from = std::max(from, cuts.at.back() + 1);
        auto lines = entryLines(readAt, from, size);
        if (cuts.at.empty()) {
            auto least = std::min_element(lines.begin(), lines.end(),
                                          [](auto& a, auto& b) { return a.second < b.second; });
            if (least == lines.end() || least->first == 0) return cuts;
            cuts.column = least->second;
            cuts.at.push_back(least->first);
            continue;
        }
        for (auto& [at, column] : lines) {
            if (column == cuts.column && at > cuts.at.back()) {
                cuts.at.push_back(at);
                break;
            }
        }
    }
    return cuts;
}

// A piece after the first, parsed alone.
struct Piece {
    uint64_t from = 0;
    uint64_t to = kToEnd;  // kToEnd for the last, which reads on until its sequence ends
    Document doc;
    bool ok = false;
    uint64_t lines = 0;  // lines from its start to the next cut, or to the line ending the sequence
    uint64_t end = 0;    // the last piece: where the line ending the sequence starts
    size_t depth = 0;    // its deepest nesting, its own sequence counted
};

struct PieceInput {
    const ReadAt* readAt;
    uint64_t pos;
    uint64_t end;
    LineCount count;
    bool unendedLine = false;  // the text ended without a line break
    const std::atomic<bool>* abandon;
};

// libyaml's input callback: 1 with the count read (0 at the end), 0 on a failure.
int readPiece(void* data, unsigned char* buf, size_t size, size_t* got) {
    auto& in = *static_cast<PieceInput*>(data);
    if (in.abandon->load(std::memory_order_relaxed)) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, in.end - in.pos));
    long n = want ? (*in.readAt)(reinterpret_cast<char*>(buf), want, in.pos) : 0;
    if (n < 0) return 0;
    if (n == 0 && in.end == kToEnd && in.count.before[0] != '\n') in.unendedLine = true;
    countLines(in.count, reinterpret_cast<char*>(buf), static_cast<size_t>(n), in.pos);
    in.pos += static_cast<uint64_t>(n);
    *got = static_cast<size_t>(n);
    return 1;
}

bool createsNode(yaml_event_type_t t) {
    return t == YAML_SCALAR_EVENT || t == YAML_SEQUENCE_START_EVENT ||
           t == YAML_MAPPING_START_EVENT || t == YAML_ALIAS_EVENT;
}

bool hasDirectives(const yaml_event_t& e) {
    return e.data.document_start.version_directive ||
           e.data.document_start.tag_directives.start != e.data.document_start.tag_directives.end;
}

const yaml_char_t* anchorOf(const yaml_event_t& e) {
    switch (e.type) {
        case YAML_SCALAR_EVENT: return e.data.scalar.anchor;
        case YAML_SEQUENCE_START_EVENT: return e.data.sequence_start.anchor;
        case YAML_MAPPING_START_EVENT: return e.data.mapping_start.anchor;
        default: return nullptr;
    }
}

bool parsePieceEvents(Piece& p, PieceInput& in, yaml_parser_t& parser, size_t column) {
    Builder b{p.doc, {}, {}, {}};
    enum { StreamStart, DocumentStart, Root, Inside, DocumentEnd, StreamEnd } want = StreamStart;
    uint64_t lastNodeLine = 0;
    yaml_mark_t rootEnd{};
    for (;;) {
        EventGuard eg;
        if (!yaml_parser_parse(&parser, &eg.event)) return false;
        eg.live = true;
        const yaml_event_t& e = eg.event;
        switch (want) {
            case StreamStart:
                if (e.type != YAML_STREAM_START_EVENT) return false;
                want = DocumentStart;
                continue;
            case DocumentStart:
                if (e.type != YAML_DOCUMENT_START_EVENT || !e.data.document_start.implicit ||
                    hasDirectives(e)) {
                    return false;
                }
                want = Root;
                continue;
            case Root:
                if (e.type != YAML_SEQUENCE_START_EVENT || e.start_mark.line != 0 ||
                    e.start_mark.column != column || e.data.sequence_start.tag ||
                    e.data.sequence_start.style != YAML_BLOCK_SEQUENCE_STYLE) {
                    return false;
                }
                want = Inside;
                break;
            case Inside:
                if (e.type == YAML_ALIAS_EVENT) return false;
                break;
            case DocumentEnd:
                if (e.type != YAML_DOCUMENT_END_EVENT || !e.data.document_end.implicit) return false;
                want = StreamEnd;
                continue;
            case StreamEnd: {
                if (e.type != YAML_STREAM_END_EVENT || in.pos != in.end) return false;
                p.lines = in.count.lines;
                return rootEnd.line == p.lines && rootEnd.column == 0 && lastNodeLine < p.lines &&
                       !in.count.otherBreak;
            }
        }
        if (anchorOf(e)) return false;
        if (createsNode(e.type)) lastNodeLine = std::max<uint64_t>(lastNodeLine, e.start_mark.line);
        bool done = false;
        if (!addEvent(b, e, done).ok() || done) return false;
        p.depth = std::max(p.depth, b.open.size());
        if (!b.open.empty()) continue;
        // Its sequence has ended.
        rootEnd = e.start_mark;
        if (p.to != kToEnd) {
            want = DocumentEnd;
            continue;
        }
        // The last piece: the sequence ends at a line at its column or less, which the first
        // parser reads on from.
        p.lines = rootEnd.line;
        if (rootEnd.column > column || in.count.otherBreak || in.unendedLine ||
            in.count.lines - p.lines >= in.count.starts->size()) {
            return false;
        }
        p.end = (*in.count.starts)[p.lines % in.count.starts->size()];
        return true;
    }
}

void parsePiece(Piece& p, const ReadAt& readAt, uint64_t size, size_t column,
                std::atomic<bool>& abandon) {
    try {
        std::vector<uint64_t> starts;
        PieceInput in{&readAt, p.from, p.to, {}, false, &abandon};
        if (p.to == kToEnd) {
            // A text that grows meanwhile may outrun a short ring; that is found below.
            starts.resize(static_cast<size_t>(std::min<uint64_t>(kLineStarts, size - p.from + 2)));
            starts[0] = p.from;
            in.count.starts = &starts;
        }
        ParserGuard pg;
        if (yaml_parser_initialize(&pg.parser)) {
            pg.live = true;
            yaml_parser_set_input(&pg.parser, readPiece, &in);
            p.ok = parsePieceEvents(p, in, pg.parser, column);
        }
    } catch (const std::bad_alloc&) {
        p.ok = false;  // the whole parse that follows meets the shortage itself
    }
    if (!p.ok) abandon = true;
}

// The first parser's input: the text up to the first cut, then from where the last piece
// found the sequence's end.
struct FirstInput {
    const ReadAt* readAt;
    uint64_t pos = 0;
    uint64_t cut;
    LineCount count;  // of the text before the cut
    bool spliced = false;  // the text before the cut is all read
    std::future<void>* last;
    const Piece* lastPiece;
    const std::atomic<bool>* abandon;
};

int readFirst(void* data, unsigned char* buf, size_t size, size_t* got) {
    auto& in = *static_cast<FirstInput*>(data);
    if (in.abandon->load(std::memory_order_relaxed)) return 0;
    if (!in.spliced && in.pos == in.cut) {
        in.last->wait();
        if (!in.lastPiece->ok) return 0;
        in.spliced = true;
        in.pos = in.lastPiece->end;
    }
    size_t want = in.spliced ? size : static_cast<size_t>(std::min<uint64_t>(size, in.cut - in.pos));
    long n = (*in.readAt)(reinterpret_cast<char*>(buf), want, in.pos);
    if (n < 0) return 0;
    if (!in.spliced) {
        if (n == 0) return 0;  // the text is shorter than when it was cut
        countLines(in.count, reinterpret_cast<char*>(buf), static_cast<size_t>(n), in.pos);
    }
    in.pos += static_cast<uint64_t>(n);
    *got = static_cast<size_t>(n);
    return 1;
}

// Joins the items of every piece into seq, whose own items end at line `before` (0-based).
// False when the joined tree would be nested deeper than a single parse allows.
bool joinPieces(Document& doc, Node& seq, size_t seqDepth, uint64_t before,
                std::vector<Piece>& pieces) {
    uint64_t offset = before;
    for (Piece& p : pieces) {
        if (seqDepth - 1 + p.depth > static_cast<size_t>(kMaxNodeDepth)) return false;
        for (Node& n : p.doc.nodes) {
            n.line += static_cast<int>(offset);
            n.underAnchor = n.underAnchor || seq.underAnchor;
        }
        const auto& items = p.doc.root->children;
        seq.children.insert(seq.children.end(), items.begin(), items.end());
        doc.joined.push_back(std::move(p.doc.nodes));
        offset += p.lines;
    }
    return true;
}

// Reads what is left after the first document, so that a failed read anywhere is found.
bool readRest(const ReadAt& readAt, uint64_t pos) {
    std::string buf(64 * 1024, '\0');
    for (;;) {
        long n = readAt(buf.data(), buf.size(), pos);
        if (n < 0) return false;
        if (n == 0) return true;
        pos += static_cast<uint64_t>(n);
    }
}

bool parseFirst(Document& doc, FirstInput& in, yaml_parser_t& parser, size_t column,
                std::vector<Piece>& pieces, std::vector<std::future<void>>& running) {
    Builder b{doc, {}, {}, {}};
    std::vector<bool> flow;   // open collections, innermost last: flow style or not
    size_t flowOpen = 0;
    Node* seq = nullptr;      // the sequence the pieces join, once the splice is reached
    bool joined = false;
    size_t suffixFrom = 0;    // the first node after the splice
    uint64_t pieceLines = 0;
    for (bool done = false; !done;) {
        EventGuard eg;
        if (!yaml_parser_parse(&parser, &eg.event)) return false;
        eg.live = true;
        const yaml_event_t& e = eg.event;
        if (e.type == YAML_DOCUMENT_START_EVENT && hasDirectives(e)) return false;
        bool afterCut = in.spliced && e.start_mark.line >= in.count.lines;
        if (!seq) {
            if (afterCut) {
                if (flowOpen || in.count.otherBreak) return false;
                for (size_t i = b.open.size(); i-- > 0;) {
                    if (b.open[i]->kind == NodeKind::Sequence &&
                        static_cast<size_t>(b.open[i]->column) == column) {
                        seq = b.open[i];
                        break;
                    }
                }
                if (!seq) return false;
            } else if (e.type == YAML_SCALAR_EVENT && in.spliced &&
                       e.end_mark.line >= in.count.lines &&
                       (e.data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                        e.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE)) {
                return false;
            }
        }
        if (seq && !joined) {
            // Nothing new may start between the splice and the end of the sequence: its mark
            // would be that of the text after the splice, not of the next entry.
            if (createsNode(e.type)) return false;
            if (e.type == YAML_SEQUENCE_END_EVENT && b.open.back() == seq) {
                for (auto& r : running) r.wait();
                for (const Piece& p : pieces) {
                    if (!p.ok) return false;
                    pieceLines += p.lines;
                }
                // Node lines are ints, as a single parse makes them.
                if (in.count.lines + pieceLines > static_cast<uint64_t>(INT_MAX / 2)) return false;
                size_t depth = std::find(b.open.begin(), b.open.end(), seq) - b.open.begin() + 1;
                if (!joinPieces(doc, *seq, depth, in.count.lines, pieces)) return false;
                joined = true;
                suffixFrom = doc.nodes.size();
            }
        } else if (joined && createsNode(e.type) && e.start_mark.line < in.count.lines) {
            return false;
        }
        if (e.type == YAML_SEQUENCE_START_EVENT || e.type == YAML_MAPPING_START_EVENT) {
            bool isFlow = e.type == YAML_SEQUENCE_START_EVENT
                              ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                              : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
            flow.push_back(isFlow);
            flowOpen += isFlow;
        } else if ((e.type == YAML_SEQUENCE_END_EVENT || e.type == YAML_MAPPING_END_EVENT) &&
                   !flow.empty()) {
            flowOpen -= flow.back();
            flow.pop_back();
        }
        if (!addEvent(b, e, done).ok()) return false;
    }
    if (!joined) return false;
    for (size_t i = suffixFrom; i < doc.nodes.size(); ++i) doc.nodes[i].line += static_cast<int>(pieceLines);
    return readRest(*in.readAt, in.pos);
}

}  // namespace

bool parseFirstDocumentSplit(const ReadAt& readAt, uint64_t size, unsigned pieces, Document& doc) {
    doc.nodes.clear();
    doc.joined.clear();
    doc.root = nullptr;
    if (pieces < 2) return false;
    // UTF-16 text is left whole: its lines are not found by bytes.
    unsigned char head[2] = {0, 0};
    if (readAt(reinterpret_cast<char*>(head), 2, 0) != 2 ||
        (head[0] == 0xFE && head[1] == 0xFF) || (head[0] == 0xFF && head[1] == 0xFE)) {
        return false;
    }
    Cuts cuts = findCuts(readAt, size, pieces);
    if (cuts.at.empty()) return false;

    std::vector<Piece> parts(cuts.at.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        parts[k].from = cuts.at[k];
        parts[k].to = k + 1 < parts.size() ? cuts.at[k + 1] : kToEnd;
    }
    std::atomic<bool> abandon{false};
    std::vector<std::future<void>> running;
    for (Piece& p : parts) {
        auto job = [&p, &readAt, size, &cuts, &abandon] { parsePiece(p, readAt, size, cuts.column, abandon); };
        try {
            running.push_back(std::async(std::launch::async, job));
        } catch (const std::system_error&) {
            running.push_back(std::async(std::launch::deferred, job));  // run when waited for
        }
    }

    bool ok = false;
    {
        FirstInput in{&readAt, 0, cuts.at[0], {}, false, &running.back(), &parts.back(), &abandon};
        ParserGuard pg;
        if (yaml_parser_initialize(&pg.parser)) {
            pg.live = true;
            yaml_parser_set_input(&pg.parser, readFirst, &in);
            try {
                ok = parseFirst(doc, in, pg.parser, cuts.column, parts, running);
            } catch (...) {
                abandon = true;
                for (auto& r : running) r.wait();
                throw;
            }
        }
    }
    if (!ok) abandon = true;
    for (auto& r : running) r.wait();
    if (!ok) {
        doc.nodes.clear();
        doc.joined.clear();
        doc.root = nullptr;
    }
    return ok;
}

}  // namespace brindle::yaml
