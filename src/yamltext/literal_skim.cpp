// The skim and the proof that a skimmed parse read the text as a plain parse reads it.
//
// libyaml gets, of each literal block, its header, the empty lines before its text, the
// first line of text as its indentation and "x", and every later line empty; the skim takes
// the text from the lines themselves. A skimmed parse is used only when these hold, else
// the text is parsed again as it is; each is enforced where the code says SkimCheck::Kn.
//  K1 Every read succeeds and libyaml parses the skimmed text to the first document's end.
// At each literal scalar's event, when a block was skimmed on a line up to the event's:
//  K2 The block's "|" stands on the event's line (no block was skimmed where libyaml read
//     none, and libyaml read no block the skim passed by).
//  K3 Every line of the block ends with a line feed and holds only characters libyaml's
//     reader takes, in well-formed UTF-8, and no other line break: the lines it was not
//     given would not have read otherwise.
//  K4 The "|" stands at the event's column, in characters as libyaml counts them.
//  K5 The block ends where the event ends: at the start of the same line.
//  K6 The block has no anchor or tag.
//  K7 libyaml made of the lines it was given what they hold: "x" after the leading empty
//     lines, and the trailing empty lines when the block keeps them.
// At the end of the parse:
//  K8 Every block skimmed before the last event's line was taken by its event, and none
//     is still being read there.
//  K9 A first document that ends ends the stream: how far libyaml's reader looks ahead of
//     its events depends on how its input comes, so only a parse whose every character
//     passed the reader (or the skim's check) proves a plain parse meets no bad one.

#include "yamltext/literal_skim.h"

#include <algorithm>
#include <cstring>

#include "platform/unicode.h"
#include "yamltext/byte_scan.h"
#include "yamltext/characters.h"

namespace brindle::yaml {

namespace {

constexpr size_t kChunk = 32 * 1024;

// Whether the n bytes at p are all spaces.
bool allSpaces(const char* p, size_t n) {
    static constexpr char kSpaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (; n > sizeof kSpaces; n -= sizeof kSpaces, p += sizeof kSpaces) {
        if (std::memcmp(p, kSpaces, sizeof kSpaces) != 0) return false;
    }
    return std::memcmp(p, kSpaces, n) == 0;
}

// Whether libyaml's reader takes every character of a line's text, and would see no line
// break in it: well-formed UTF-8, readable, and neither a line break nor a byte order mark.
// Stricter is safe: a line refused here only leaves the block to libyaml.
bool textAllowed(const unsigned char* p, size_t n) {
    std::string_view text(reinterpret_cast<const char*>(p), n);
    for (size_t i = 0;;) {
        i = findControlOrNonAscii(p, i, n);
        if (i == n) return true;
        // A control or DEL here, else the lead of a character in UTF-8.
        size_t len;
        char32_t cp = decodeUtf8(text, i, len);
        if (cp == kInvalidCodePoint || !isReadable(cp) || isBreak(cp) || cp == kByteOrderMark)
            return false;
        i += len;
    }
}

// A line outside any block: given as it is. One ending in a block header after a space ("|",
// then a chomping sign, an indentation digit, both or neither) may open a block. Its text
// is indented past the line's own node, which is where a libyaml parse would have its
// parent collection: by the digit, or else at least one column.
void plainLine(Skim& s, const char* p, size_t n, bool hasBreak) {
    s.out.append(p, n);
    if (!hasBreak) return;
    s.out += '\n';
    size_t bar = n;
    char chomp = 0;
    unsigned digit = 0;
    for (size_t k = n; k-- > 0 && n - k <= 3;) {
        char c = p[k];
        if (c == '|') {
            bar = k;
            break;
        }
        if ((c == '-' || c == '+') && !chomp) {
            chomp = c;
        } else if (c >= '1' && c <= '9' && !digit) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return;
        }
    }
    if (bar == n || bar == 0 || p[bar - 1] != ' ') return;
    size_t i = 0, dash = SIZE_MAX;
    for (;;) {
        while (i < bar && p[i] == ' ') ++i;
        if (i + 1 < bar && p[i] == '-' && p[i + 1] == ' ') {
            dash = i;
            i += 2;
            continue;
        }
        break;
    }
    if (p[i] == '#') return;
    if (i == bar && dash == SIZE_MAX) return;  // the line's only node: a top-level block
    s.parentColumn = i == bar ? dash : i;
    s.explicitIndent = digit ? s.parentColumn + digit : 0;
    s.mode = Skim::Mode::AfterHeader;
    s.block = SkimmedBlock{};
    s.block.header = s.line;
    s.block.column = utf8Chars(p, bar);
    s.block.chomp = chomp;
    s.blankSpaces = 0;
}

// Where a byte of the skim's buffer lies in the text.
uint64_t offsetIn(const Skim& s, const char* p) {
    uint64_t index = s.inIndex + static_cast<uint64_t>(p - s.in.data());
    return s.offsetOf ? s.offsetOf(index) : index;
}

// The text grows in the skim's scratch buffer and is copied out once, at its size; a text
// that grows to the deferral size is only measured from then on.
void addText(Skim& s, const char* p, size_t n) {
    SkimmedBlock& b = s.block;
    const char* t = p + s.indent;
    size_t len = n - s.indent;
    if (!s.lineAscii && !textAllowed(reinterpret_cast<const unsigned char*>(t), len)) b.bad = true;
    b.where.size += (b.anyText ? 1 : 0) + b.blanks + len;
    if (!b.deferred) {
        if (b.anyText) s.text += '\n';
        s.text.append(b.blanks, '\n');
        s.text.append(t, len);
        if (s.deferFrom && s.text.size() >= s.deferFrom) {
            b.deferred = true;
            s.text.clear();
        }
    }
    b.blanks = 0;
    b.anyText = true;
}

void endBlock(Skim& s) {
    SkimmedBlock& b = s.block;
    b.end = s.line;
    b.where.chomp = b.chomp;
    b.where.size += (b.chomp != '-' ? 1 : 0) + (b.chomp == '+' ? b.blanks : 0);
    if (!b.deferred) {
        if (b.chomp != '-') s.text += '\n';
        if (b.chomp == '+') s.text.append(b.blanks, '\n');
        b.text.assign(s.text);
    }
    s.text.clear();
    s.done.push_back(std::move(b));
    s.block = SkimmedBlock{};
    s.mode = Skim::Mode::Plain;
}

size_t spacesAt(const char* p, size_t n) {
    size_t sp = 0;
    while (sp < n && p[sp] == ' ') ++sp;
    return sp;
}

void openBlock(Skim& s, const char* p, size_t n, size_t indent) {
    s.mode = Skim::Mode::InBlock;
    s.indent = indent;
    s.block.blanks = s.block.leadingBlanks;
    s.block.where.from = offsetIn(s, p);
    // The lines are read contiguously: where they end is where the last one's break is.
    s.block.where.to = s.block.where.from + n + 1;
    s.block.where.leadingBlanks = s.block.leadingBlanks;
    s.block.where.indent = indent;
    s.out.append(indent, ' ');
    s.out += "x\n";
    addText(s, p, n);
}

// After a header: empty lines are given as they are; the first line with text opens the
// block at its indentation (without a digit), if libyaml would take that as the block's.
void afterHeaderLine(Skim& s, const char* p, size_t n, bool hasBreak) {
    size_t sp = spacesAt(p, n);
    if (s.explicitIndent && hasBreak) {
        size_t k = s.explicitIndent;
        if (sp == n && sp <= k) {
            ++s.block.leadingBlanks;
            s.out.append(p, n);
            s.out += '\n';
        } else if (sp >= k) {
            openBlock(s, p, n, k);
        } else {
            s.mode = Skim::Mode::Plain;
            plainLine(s, p, n, hasBreak);
        }
        return;
    }
    if (!hasBreak || (sp < n && (p[sp] == '\t' || sp <= s.parentColumn || sp < s.blankSpaces))) {
        s.mode = Skim::Mode::Plain;
        plainLine(s, p, n, hasBreak);
        return;
    }
    if (sp == n) {
        s.blankSpaces = std::max<uint64_t>(s.blankSpaces, sp);
        ++s.block.leadingBlanks;
        s.out.append(p, n);
        s.out += '\n';
        return;
    }
    openBlock(s, p, n, sp);
}

// Inside a block: a line indented less than the block, with something on it, ends it; any
// other line is the block's, and libyaml gets it empty.
void blockLine(Skim& s, const char* p, size_t n, bool hasBreak) {
    size_t sp = spacesAt(p, n);
    if (sp < s.indent && sp < n) {
        endBlock(s);
        plainLine(s, p, n, hasBreak);
        return;
    }
    if (!hasBreak) {  // the text ends in the block without a line break: left to libyaml
        s.block.bad = true;
        s.out.append(p, n);
        endBlock(s);
        return;
    }
    s.out += '\n';
    ++s.block.linesAfterFirst;
    s.block.where.to = offsetIn(s, p) + n + 1;
    if (sp == n && sp <= s.indent) {
        ++s.block.blanks;
    } else {
        addText(s, p, n);
    }
}

void takeLine(Skim& s, const char* p, size_t n, bool hasBreak) {
    switch (s.mode) {
        case Skim::Mode::Plain: plainLine(s, p, n, hasBreak); break;
        case Skim::Mode::AfterHeader: afterHeaderLine(s, p, n, hasBreak); break;
        case Skim::Mode::InBlock: blockLine(s, p, n, hasBreak); break;
    }
    if (hasBreak) ++s.line;
}

// Reads more of the text and turns every whole line in it into libyaml's text. False on a
// failed read.
bool readMore(Skim& s) {
    if (s.from > 0) {
        s.inIndex += s.from;
        std::memmove(s.in.data(), s.in.data() + s.from, s.to - s.from);
        s.to -= s.from;
        s.searched -= s.from;
        s.from = 0;
    }
    // Reads of one chunk; the buffer grows only for a line longer than what it holds.
    if (s.in.size() - s.to < kChunk) s.in.resize(std::max(2 * s.in.size(), s.to + kChunk));
    long n = s.raw(s.in.data() + s.to, kChunk);
    if (n < 0) return false;
    if (s.encoding == Skim::Encoding::Unknown) {
        // Lines are found by bytes in UTF-8 only: UTF-16 (by its BOM, as libyaml tells it)
        // is given as it is.
        if (n > 0 && s.to + static_cast<size_t>(n) < 2) {
            s.to += static_cast<size_t>(n);
            return true;
        }
        auto b = reinterpret_cast<const unsigned char*>(s.in.data());
        s.encoding = startsUtf16(b, s.to + static_cast<size_t>(n)) ? Skim::Encoding::Other
                                                                    : Skim::Encoding::Utf8;
    }
    if (s.encoding == Skim::Encoding::Other) {
        s.out.append(s.in.data() + s.from, s.to + static_cast<size_t>(n) - s.from);
        s.from = s.to = s.searched = 0;
        s.rawEnded = n == 0;
        return true;
    }
    if (n == 0) {
        if (s.to > s.from) takeLine(s, s.in.data() + s.from, s.to - s.from, false);
        s.inIndex += s.to;
        s.from = s.to = s.searched = 0;
        if (s.mode == Skim::Mode::InBlock) endBlock(s);
        s.mode = Skim::Mode::Plain;
        s.rawEnded = true;
        return true;
    }
    s.to += static_cast<size_t>(n);
    const char* base = s.in.data();
    for (;;) {
        if (s.mode == Skim::Mode::InBlock && s.searched == s.from) {
            // Most lines of a block are plain ASCII: one scan then finds the line's end and
            // checks its characters, the line feed being the first control byte.
            size_t k = findControlOrNonAscii(reinterpret_cast<const unsigned char*>(base), s.from, s.to);
            if (k < s.to && base[k] == '\n') {
                const char* p = base + s.from;
                size_t n = k - s.from;
                s.lineAscii = true;
                if (n > s.indent && allSpaces(p, s.indent)) {
                    // A line of the block's text, taken as blockLine takes it.
                    s.out += '\n';
                    ++s.block.linesAfterFirst;
                    s.block.where.to = offsetIn(s, p) + n + 1;
                    addText(s, p, n);
                    ++s.line;
                } else {
                    takeLine(s, p, n, true);
                }
                s.lineAscii = false;
                s.from = s.searched = k + 1;
                continue;
            }
            s.searched = k;  // a line feed is a control byte: none lies before k
        }
        const void* lf = std::memchr(base + s.searched, '\n', s.to - s.searched);
        if (!lf) {
            s.searched = s.to;
            return true;
        }
        size_t end = static_cast<size_t>(static_cast<const char*>(lf) - base);
        takeLine(s, base + s.from, end - s.from, true);
        s.from = s.searched = end + 1;
    }
}

// Whether the parser's next event is the stream's end (after the first document's end: no
// second document, and every character read).
bool streamEndsNext(yaml_parser_t& parser) {
    yaml_event_t next;
    if (!yaml_parser_parse(&parser, &next)) return false;
    bool end = next.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&next);
    return end;
}

bool givenAsExpected(const SkimmedBlock& b, const yaml_event_t& e) {
    // The lines libyaml got: the leading empty lines, the first line's "x", the rest empty.
    std::string given(b.leadingBlanks, '\n');
    given += 'x';
    if (b.chomp != '-') given += '\n';
    if (b.chomp == '+') given.append(b.linesAfterFirst, '\n');
    const auto& sc = e.data.scalar;
    return sc.length == given.size() && std::memcmp(sc.value, given.data(), given.size()) == 0;
}

}  // namespace

int skimRead(void* data, unsigned char* buf, size_t size, size_t* got) {
    Skim& s = *static_cast<Skim*>(data);
    while (s.outFrom == s.out.size()) {
        s.out.clear();
        s.outFrom = 0;
        if (s.rawEnded) {
            *got = 0;
            return 1;
        }
        if (!readMore(s)) return 0;
    }
    size_t n = std::min(size, s.out.size() - s.outFrom);
    std::memcpy(buf, s.out.data() + s.outFrom, n);
    s.outFrom += n;
    *got = n;
    return 1;
}

SkimCheck takeSkimmed(Skim& s, const yaml_event_t& e, std::string& value, DeferredText& deferred,
                      bool& isDeferred) {
    const auto& sc = e.data.scalar;
    isDeferred = false;
    if (s.done.empty() || s.done.front().header > e.start_mark.line) {
        value.assign(reinterpret_cast<const char*>(sc.value), sc.length);
        return SkimCheck::None;
    }
    SkimmedBlock& b = s.done.front();
    SkimCheck failed = SkimCheck::None;
    if (b.header != e.start_mark.line)
        failed = SkimCheck::K2;
    else if (b.bad)
        failed = SkimCheck::K3;
    else if (b.column != e.start_mark.column)
        failed = SkimCheck::K4;
    else if (b.end != e.end_mark.line || e.end_mark.column != 0)
        failed = SkimCheck::K5;
    else if (sc.anchor || sc.tag)
        failed = SkimCheck::K6;
    else if (!givenAsExpected(b, e))
        failed = SkimCheck::K7;
    if (failed != SkimCheck::None) {
        s.declined = failed;
        return failed;
    }
    if (b.deferred) {
        value.clear();
        deferred = b.where;
        isDeferred = true;
    } else {
        value = std::move(b.text);
    }
    s.done.pop_front();
    return SkimCheck::None;
}

bool readDeferred(const std::function<long(char*, size_t, uint64_t)>& readAt, const DeferredText& where,
                  std::string& out) {
    // The lines as written, in a buffer of the thread's own that grows to the longest block
    // and is never filled afresh: a run writing thousands of files reads one block each.
    thread_local std::string buffer;
    const size_t size = where.to - where.from;
    if (buffer.size() < size) buffer.resize(size);
    char* raw = buffer.data();
    for (size_t got = 0; got < size;) {
        long n = readAt(raw + got, size - got, where.from + got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    // Joined as addText and endBlock join the lines: the first line is text, then each line
    // of spaces no deeper than the block is an empty line, any other is text. The text is
    // copied into place; a block that is no longer the one loaded is caught by its size.
    out.resize(where.size);
    char* to = out.data();
    size_t room = where.size, w = 0;
    auto put = [&](const char* p, size_t n) {
        if (n > room - w) return false;
        std::memcpy(to + w, p, n);
        w += n;
        return true;
    };
    auto breaks = [&](uint64_t n) {
        if (n > room - w) return false;
        std::memset(to + w, '\n', n);
        w += n;
        return true;
    };
    if (!breaks(where.leadingBlanks)) return false;
    uint64_t blanks = 0;
    bool first = true;
    for (size_t pos = 0; pos < size;) {
        const void* lf = std::memchr(raw + pos, '\n', size - pos);
        size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - raw) : size;
        size_t n = end - pos;
        // Text when the block's indentation is all spaces and more follows; empty when the
        // whole line is spaces no deeper than that; else not the block it was.
        bool text = n > where.indent;
        if (!allSpaces(raw + pos, text ? where.indent : n)) return false;
        if (!first && !text) {
            ++blanks;
        } else {
            if (!first && !breaks(1 + blanks)) return false;
            blanks = 0;
            first = false;
            if (!put(raw + pos + where.indent, n - where.indent)) return false;
        }
        pos = end + 1;
    }
    if (where.chomp != '-' && !breaks(1)) return false;
    if (where.chomp == '+' && !breaks(blanks)) return false;
    return w == where.size;
}

SkimCheck finishSkim(Skim& s, yaml_parser_t& parser, yaml_event_type_t last, uint64_t line) {
    if (s.declined != SkimCheck::None) return s.declined;
    if ((!s.done.empty() && s.done.front().header < line) ||
        (s.mode == Skim::Mode::InBlock && s.block.header < line)) {
        s.declined = SkimCheck::K8;
    } else if (last == YAML_DOCUMENT_END_EVENT && !streamEndsNext(parser)) {
        s.declined = SkimCheck::K9;
    }
    return s.declined;
}

}  // namespace brindle::yaml
