// How a split is proven to give the tree of a single parse.
//
// The key step. Cuts are made only before entry lines: lines whose first character after
// spaces is "-" followed by a space or the line's end, all at one column C. In block
// context, once no flow collection and no quoted scalar is open, what a line starts is
// decided by its indentation alone: a line at column C closes every block node indented
// deeper than C (a plain or block scalar, a mapping or a sequence inside the current entry
// can only go on over lines indented more than that entry's column), and a "-" there
// opens the next entry of a block sequence whose entries stand at C, if one is open. So
// if, at every cut, a single parse has such a sequence open, nothing outside it but its
// ancestors, and no flow collection or quoted scalar, then the text from one cut to the
// next is a run of whole entries of that sequence, whatever came before, and parses alone
// to the same items, their marks moved by the lines before them. The conditions below
// prove exactly that from events; each `decline` names the one it enforces.
//
// Before anything is parsed
//  S1  The text is not UTF-16 (its lines cannot be found by bytes), and at least two pieces
//      are asked for.
//  S2  Entry lines at one column C stand past each cut point, the first not at the text's
//      start.
// Each piece after the first, parsed alone
//  S3  It parses without error as one stream of one implicit document without directives.
//  S4  Its root is an untagged block sequence that starts on its first line, at column C.
//  S5  It has no anchors and no aliases: an alias could name an anchor of another piece.
//  S6  A piece before the last: its sequence ends only at the piece's end (the end mark at
//      the start of the line after its last), and no node starts on that line (such a
//      node's mark would be that of the next cut's line, not of where a single parse has it).
//  S7  Lines break at "\n" alone, in every piece and in the text before the first cut:
//      libyaml also counts CR, NEL, LS and PS as breaks, which the line counts here miss.
//  S8  The last piece: its sequence ends at a line at column C or less, after a line break,
//      and no further back than the line starts it remembers, so that line's start is known;
//      the first parser reads on from there.
// The first parser: the text up to the first cut, then the text from S8's line on
//  S9  No directives: their tag handles would not reach the pieces.
//  S10 At the splice (its first event on or past the cut's line) a block sequence at
//      column C is open, the innermost such, with neither tag nor anchor (its column is
//      then that of its "-"), and no flow collection.
//  S11 No quoted scalar starts before the splice and ends on or after its line.
//  S12 Between the splice and the end of that sequence no node starts: the events there may
//      only close what was open, else a node would take a mark from the text after the
//      sequence instead of from the next entry.
//  S13 After the join, no node starts before the splice's line.
//  S14 The joined line numbers fit in an int, as a single parse's do.
//  S15 The joined tree is nested no deeper than a single parse allows (kMaxNodeDepth).
//  S16 The first document ends, the sequence having been joined.
// Throughout
//  S17 Every read succeeds, the text is no shorter than when it was cut, and memory lasts.
//  S18 Every parser reads its text skimmed and meets the skim's conditions K2 to K9 (head of
//      literal_skim.cpp): each literal block skimmed before the end of what it reads is the
//      block libyaml read there, and the first document ends the stream, so that every
//      character of the text has passed libyaml's reader or the skim's check.
// Any failed condition leaves the text to the single parse, which also tells every error.
#include "yamltext/split_reader.h"

#include <yaml.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <climits>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "yamltext/byte_scan.h"
#include "yamltext/characters.h"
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
    auto otherBreak = [&](size_t i) { return endsOtherBreak(u[i], at(i, 1), at(i, 2)); };
    // 64 bytes at a time: line feeds counted (their starts kept when asked), and the bytes
    // that may end another kind of break looked at until one does.
    for (size_t i = 0; i < n; i += 64) {
        LineStops s = lineStops(u + i, std::min<size_t>(64, n - i));
        for (uint64_t o = lc.otherBreak ? 0 : s.others; o != 0; o &= o - 1) {
            if (otherBreak(i + static_cast<size_t>(std::countr_zero(o)))) {
                lc.otherBreak = true;
                break;
            }
        }
        if (!lc.starts) {
            lc.lines += static_cast<uint64_t>(std::popcount(s.lineFeeds));
            continue;
        }
        for (uint64_t f = s.lineFeeds; f != 0; f &= f - 1) {
            ++lc.lines;
            (*lc.starts)[lc.lines % lc.starts->size()] =
                offset + i + static_cast<uint64_t>(std::countr_zero(f)) + 1;
        }
    }
    if (n >= 2) {
        lc.before[1] = static_cast<unsigned char>(p[n - 2]);
    } else if (n == 1) {
        lc.before[1] = lc.before[0];
    }
    if (n >= 1) lc.before[0] = static_cast<unsigned char>(p[n - 1]);
}

// Where the text is cut: before lines opening an entry ("- ") at one column.
struct Cuts {
    std::vector<uint64_t> at;
    size_t column = 0;
    bool readFailed = false;
};

// The entry lines wholly inside the window read at offset (the first line only when the
// window starts the text): offsets and columns.
std::vector<std::pair<uint64_t, size_t>> entryLines(const ReadAt& readAt, uint64_t offset,
                                                     uint64_t size, bool& readFailed) {
    std::vector<std::pair<uint64_t, size_t>> found;
    if (offset >= size) return found;
    std::string window(static_cast<size_t>(std::min<uint64_t>(kWindow, size - offset)), '\0');
    long n = readAt(window.data(), window.size(), offset);
    readFailed = readFailed || n < 0;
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
        auto lines = entryLines(readAt, from, size, cuts.readFailed);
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
    SplitCheck failed = SplitCheck::Abandoned;  // None once it has passed every check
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
    bool readFailed = false;
    const std::atomic<bool>* abandon;
    Skim* skim;  // what libyaml reads
};

// The piece's text, read for its skim: the count read, 0 at the end, -1 on a failure.
long readPiece(PieceInput& in, char* buf, size_t size) {
    if (in.abandon->load(std::memory_order_relaxed)) return -1;
    size_t want = static_cast<size_t>(std::min<uint64_t>(size, in.end - in.pos));
    long n = want ? (*in.readAt)(buf, want, in.pos) : 0;
    if (n < 0) {
        in.readFailed = true;
        return -1;
    }
    if (n == 0 && in.end == kToEnd && in.count.before[0] != '\n') in.unendedLine = true;
    countLines(in.count, buf, static_cast<size_t>(n), in.pos);
    in.pos += static_cast<uint64_t>(n);
    return n;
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

// Why a parser stopped with an error: a failed read, another part's failure, or the text.
SplitCheck parseFailure(bool readFailed, bool abandoned) {
    if (readFailed) return SplitCheck::S17;
    return abandoned ? SplitCheck::Abandoned : SplitCheck::S3;
}

SplitCheck parsePieceEvents(Piece& p, PieceInput& in, yaml_parser_t& parser, size_t column) {
    Builder b(p.doc, in.skim);
    enum { StreamStart, DocumentStart, Root, Inside, DocumentEnd, StreamEnd } want = StreamStart;
    uint64_t lastNodeLine = 0;
    yaml_mark_t rootEnd{};
    for (;;) {
        EventGuard eg;
        if (!yaml_parser_parse(&parser, &eg.event))
            return parseFailure(in.readFailed, in.abandon->load(std::memory_order_relaxed));
        eg.live = true;
        const yaml_event_t& e = eg.event;
        switch (want) {
            case StreamStart:
                if (e.type != YAML_STREAM_START_EVENT) return SplitCheck::S3;
                want = DocumentStart;
                continue;
            case DocumentStart:
                if (e.type != YAML_DOCUMENT_START_EVENT || !e.data.document_start.implicit ||
                    hasDirectives(e)) {
                    return SplitCheck::S3;
                }
                want = Root;
                continue;
            case Root:
                if (e.type != YAML_SEQUENCE_START_EVENT || e.start_mark.line != 0 ||
                    e.start_mark.column != column || e.data.sequence_start.tag ||
                    e.data.sequence_start.style != YAML_BLOCK_SEQUENCE_STYLE) {
                    return SplitCheck::S4;
                }
                want = Inside;
                break;
            case Inside:
                if (e.type == YAML_ALIAS_EVENT) return SplitCheck::S5;
                break;
            case DocumentEnd:
                if (e.type != YAML_DOCUMENT_END_EVENT || !e.data.document_end.implicit) return SplitCheck::S6;
                want = StreamEnd;
                continue;
            case StreamEnd: {
                if (e.type != YAML_STREAM_END_EVENT || in.pos != in.end) return SplitCheck::S6;
                p.lines = in.count.lines;
                if (in.count.otherBreak) return SplitCheck::S7;
                if (rootEnd.line != p.lines || rootEnd.column != 0 || lastNodeLine >= p.lines)
                    return SplitCheck::S6;
                return finishSkim(*in.skim, parser, e.type, p.lines) == SkimCheck::None ? SplitCheck::None
                                                                                        : SplitCheck::S18;
            }
        }
        if (anchorOf(e)) return SplitCheck::S5;
        if (createsNode(e.type)) lastNodeLine = std::max<uint64_t>(lastNodeLine, e.start_mark.line);
        bool done = false;
        if (!addEvent(b, e, done).ok())
            return in.skim->declined != SkimCheck::None ? SplitCheck::S18 : SplitCheck::S3;
        if (done) return SplitCheck::S6;  // the document ended inside the piece's sequence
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
        if (in.count.otherBreak) return SplitCheck::S7;
        if (rootEnd.column > column || in.unendedLine ||
            in.count.lines - p.lines >= in.count.starts->size()) {
            return SplitCheck::S8;
        }
        p.end = (*in.count.starts)[p.lines % in.count.starts->size()];
        return finishSkim(*in.skim, parser, e.type, p.lines) == SkimCheck::None ? SplitCheck::None
                                                                                : SplitCheck::S18;
    }
}

void parsePiece(Piece& p, const ReadAt& readAt, uint64_t size, size_t column,
                std::atomic<bool>& abandon, bool mayAbandon, uint64_t deferFrom) {
    try {
        std::vector<uint64_t> starts;
        Skim skim;
        PieceInput in{&readAt, p.from, p.to, {}, false, false, &abandon, &skim};
        skim.raw = [&in](char* buf, size_t n) { return readPiece(in, buf, n); };
        skim.offsetOf = [from = p.from](uint64_t i) { return from + i; };
        skim.deferFrom = deferFrom;
        if (p.to == kToEnd) {
            // A text that grows meanwhile may outrun a short ring; that is found below (S8).
            starts.resize(static_cast<size_t>(std::min<uint64_t>(kLineStarts, size - p.from + 2)));
            starts[0] = p.from;
            in.count.starts = &starts;
        }
        ParserGuard pg;
        p.failed = SplitCheck::S17;
        if (yaml_parser_initialize(&pg.parser)) {
            pg.live = true;
            yaml_parser_set_input(&pg.parser, skimRead, in.skim);
            p.failed = parsePieceEvents(p, in, pg.parser, column);
        }
    } catch (const std::bad_alloc&) {
        p.failed = SplitCheck::S17;  // the whole parse that follows meets the shortage itself
    }
    if (p.failed != SplitCheck::None && mayAbandon) abandon = true;
}

// The first parser's input: the text up to the first cut, then from where the last piece
// found the sequence's end.
struct FirstInput {
    const ReadAt* readAt;
    uint64_t pos = 0;
    uint64_t cut;
    LineCount count;  // of the text before the cut
    bool spliced = false;  // the text before the cut is all read
    bool readFailed = false;
    bool stopped = false;  // abandoned, or the last piece failed
    std::future<void>* last;
    const Piece* lastPiece;
    const std::atomic<bool>* abandon;
    Skim* skim;  // what libyaml reads
};

// The first parser's text, read for its skim: the count read, 0 at the end, -1 on a failure.
long readFirst(FirstInput& in, char* buf, size_t size) {
    if (in.abandon->load(std::memory_order_relaxed)) {
        in.stopped = true;
        return -1;
    }
    if (!in.spliced && in.pos == in.cut) {
        in.last->wait();
        if (in.lastPiece->failed != SplitCheck::None) {
            in.stopped = true;
            return -1;
        }
        in.spliced = true;
        in.pos = in.lastPiece->end;
    }
    size_t want = in.spliced ? size : static_cast<size_t>(std::min<uint64_t>(size, in.cut - in.pos));
    long n = (*in.readAt)(buf, want, in.pos);
    if (n < 0 || (!in.spliced && n == 0)) {  // a failed read, or a text shorter than when cut
        in.readFailed = true;
        return -1;
    }
    if (!in.spliced) countLines(in.count, buf, static_cast<size_t>(n), in.pos);
    in.pos += static_cast<uint64_t>(n);
    return n;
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

// Where the first parser stands: before the splice, between the splice and the end of the
// sequence the pieces join, or past that end with the pieces joined.
enum class FirstPhase { BeforeSplice, ClosingToSequence, Joined };

// The outcome of the first parser: the condition it failed and in which phase.
struct FirstResult {
    SplitCheck failed = SplitCheck::None;
    FirstPhase phase = FirstPhase::BeforeSplice;
};

// Whether the splice is reached: the event's line is on or past the cut's.
bool atSplice(const FirstInput& in, const yaml_mark_t& mark) {
    return in.spliced && mark.line >= in.count.lines;
}

// The innermost open block sequence whose entries stand at `column`, or null. A node's
// column is where its event starts: the "-" of its first entry, unless a tag or an anchor
// comes first (perhaps on a line before, at another column); such a sequence is never
// taken, as its entries' column is not known.
Node* openSequenceAt(const Builder& b, size_t column) {
    for (size_t i = b.open.size(); i-- > 0;) {
        const Node& n = *b.open[i];
        if (n.kind == NodeKind::Sequence && static_cast<size_t>(n.column) == column)
            return n.tag.empty() && n.anchor.empty() ? b.open[i] : nullptr;
    }
    return nullptr;
}

// Once every piece has passed, joins their items into seq: S14 and S15.
SplitCheck joinAll(Document& doc, const Builder& b, Node* seq, const FirstInput& in,
                   std::vector<Piece>& pieces, std::vector<std::future<void>>& running,
                   uint64_t& pieceLines) {
    for (auto& r : running) r.wait();
    for (const Piece& p : pieces) {
        if (p.failed != SplitCheck::None) return SplitCheck::Abandoned;  // the piece's own condition tells
        pieceLines += p.lines;
    }
    if (in.count.lines + pieceLines > static_cast<uint64_t>(INT_MAX / 2)) return SplitCheck::S14;
    size_t depth = std::find(b.open.begin(), b.open.end(), seq) - b.open.begin() + 1;
    if (!joinPieces(doc, *seq, depth, in.count.lines, pieces)) return SplitCheck::S15;
    return SplitCheck::None;
}

FirstResult parseFirst(Document& doc, FirstInput& in, yaml_parser_t& parser, size_t column,
                       std::vector<Piece>& pieces, std::vector<std::future<void>>& running) {
    Builder b(doc, in.skim);
    FirstResult r;
    auto decline = [&r](SplitCheck check) {
        r.failed = check;
        return r;
    };
    std::vector<bool> flow;   // open collections, innermost last: flow style or not
    size_t flowOpen = 0;
    Node* seq = nullptr;      // the sequence the pieces join, once the splice is reached
    size_t suffixFrom = 0;    // the first node after the splice
    uint64_t pieceLines = 0;
    uint64_t endLine = 0;     // where the first document ends
    yaml_event_type_t last = YAML_NO_EVENT;  // the event that ended it
    for (bool done = false; !done;) {
        EventGuard eg;
        if (!yaml_parser_parse(&parser, &eg.event)) return decline(parseFailure(in.readFailed, in.stopped));
        eg.live = true;
        const yaml_event_t& e = eg.event;
        if (e.type == YAML_DOCUMENT_START_EVENT && hasDirectives(e)) return decline(SplitCheck::S9);
        switch (r.phase) {
            case FirstPhase::BeforeSplice:
                if (!atSplice(in, e.start_mark)) {
                    if (e.type == YAML_SCALAR_EVENT && atSplice(in, e.end_mark) &&
                        (e.data.scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                         e.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE)) {
                        return decline(SplitCheck::S11);
                    }
                    break;
                }
                if (in.count.otherBreak) return decline(SplitCheck::S7);
                if (flowOpen) return decline(SplitCheck::S10);
                seq = openSequenceAt(b, column);
                if (!seq) return decline(SplitCheck::S10);
                r.phase = FirstPhase::ClosingToSequence;
                [[fallthrough]];
            case FirstPhase::ClosingToSequence:
                if (createsNode(e.type)) return decline(SplitCheck::S12);
                if (e.type == YAML_SEQUENCE_END_EVENT && b.open.back() == seq) {
                    if (SplitCheck c = joinAll(doc, b, seq, in, pieces, running, pieceLines); c != SplitCheck::None)
                        return decline(c);
                    r.phase = FirstPhase::Joined;
                    suffixFrom = doc.nodes.size();
                }
                break;
            case FirstPhase::Joined:
                if (createsNode(e.type) && e.start_mark.line < in.count.lines) return decline(SplitCheck::S13);
                break;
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
        if (!addEvent(b, e, done).ok())
            return decline(in.skim->declined != SkimCheck::None ? SplitCheck::S18 : SplitCheck::S3);
        endLine = e.start_mark.line;
        last = e.type;
    }
    if (finishSkim(*in.skim, parser, last, endLine) != SkimCheck::None) return decline(SplitCheck::S18);
    if (r.phase != FirstPhase::Joined) return decline(SplitCheck::S16);
    for (size_t i = suffixFrom; i < doc.nodes.size(); ++i) doc.nodes[i].line += static_cast<int>(pieceLines);
    if (!readRest(*in.readAt, in.pos)) return decline(SplitCheck::S17);
    return r;
}

// The condition to report, in text order: the first parser's before the splice, then the
// pieces', then the first parser's after it.
SplitCheck firstInTextOrder(const FirstResult& first, const std::vector<Piece>& pieces) {
    if (first.phase == FirstPhase::BeforeSplice && first.failed != SplitCheck::Abandoned) return first.failed;
    for (const Piece& p : pieces) {
        if (p.failed != SplitCheck::None && p.failed != SplitCheck::Abandoned) return p.failed;
    }
    return first.failed;
}

}  // namespace

bool parseFirstDocumentSplit(const ReadAt& readAt, uint64_t size, unsigned pieces, Document& doc,
                             SplitCheck* why, uint64_t deferFrom) {
    doc.nodes.clear();
    doc.joined.clear();
    doc.root = nullptr;
    SplitCheck ignored;
    SplitCheck& verdict = why ? *why : ignored;
    verdict = SplitCheck::S1;
    if (pieces < 2) return false;
    // UTF-16 text is left whole: its lines are not found by bytes.
    unsigned char head[2] = {0, 0};
    if (readAt(reinterpret_cast<char*>(head), 2, 0) != 2) {
        verdict = SplitCheck::S17;
        return false;
    }
    if (startsUtf16(head, 2)) return false;
    Cuts cuts = findCuts(readAt, size, pieces);
    verdict = cuts.readFailed ? SplitCheck::S17 : SplitCheck::S2;
    if (cuts.at.empty()) return false;

    std::vector<Piece> parts(cuts.at.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        parts[k].from = cuts.at[k];
        parts[k].to = k + 1 < parts.size() ? cuts.at[k + 1] : kToEnd;
    }
    // Asked why, every part runs to its own verdict, so the answer does not hang on timing.
    bool mayAbandon = why == nullptr;
    std::atomic<bool> abandon{false};
    std::vector<std::future<void>> running;
    for (Piece& p : parts) {
        auto job = [&p, &readAt, size, &cuts, &abandon, mayAbandon, deferFrom] {
            parsePiece(p, readAt, size, cuts.column, abandon, mayAbandon, deferFrom);
        };
        try {
            running.push_back(std::async(std::launch::async, job));
        } catch (const std::system_error&) {
            running.push_back(std::async(std::launch::deferred, job));  // run when waited for
        }
    }

    FirstResult first;
    first.failed = SplitCheck::S17;
    // Items are taken only from a parse of the whole text: the joined lines move the marks
    // after the splice, which a taken item's decode has already read.
    struct NoTaker {
        Document& doc;
        ItemTaker* taker = doc.taker;
        ~NoTaker() { doc.taker = taker; }
    } noTaker{doc};
    doc.taker = nullptr;
    {
        Skim skim;
        FirstInput in{&readAt, 0, cuts.at[0], {}, false, false, false, &running.back(), &parts.back(), &abandon, &skim};
        skim.raw = [&in](char* buf, size_t n) { return readFirst(in, buf, n); };
        // The text before the cut, then from the last piece's end: no line spans the jump.
        skim.offsetOf = [&in](uint64_t i) { return i < in.cut ? i : in.lastPiece->end + (i - in.cut); };
        skim.deferFrom = deferFrom;
        ParserGuard pg;
        if (yaml_parser_initialize(&pg.parser)) {
            pg.live = true;
            yaml_parser_set_input(&pg.parser, skimRead, in.skim);
            try {
                first = parseFirst(doc, in, pg.parser, cuts.column, parts, running);
            } catch (...) {
                abandon = true;
                for (auto& r : running) r.wait();
                throw;
            }
        }
    }
    bool ok = first.failed == SplitCheck::None;
    if (!ok && mayAbandon) abandon = true;
    for (auto& r : running) r.wait();
    verdict = ok ? SplitCheck::None : firstInTextOrder(first, parts);
    if (!ok) {
        doc.nodes.clear();
        doc.joined.clear();
        doc.root = nullptr;
    }
    return ok;
}

}  // namespace brindle::yaml
