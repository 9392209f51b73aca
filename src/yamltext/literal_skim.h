// Literal blocks read past libyaml: the text libyaml gets has each block's lines after the
// first made empty, and the block's text is taken from the lines themselves, once its event
// shows that libyaml read the same block there.
#pragma once

#include <yaml.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "yamltext/node.h"

namespace brindle::yaml {

// The conditions a skimmed parse must meet to be used, numbered as at the head of
// literal_skim.cpp; None when it met them all.
enum class SkimCheck { None, K1, K2, K3, K4, K5, K6, K7, K8, K9 };

// Reads up to size bytes of the text into buf: how many, 0 at the end, -1 on a failure.
using RawRead = std::function<long(char* buf, size_t size)>;

// A literal block skimmed: where its "|" stands, what libyaml is to make of the lines it
// was given, and the text the block's own lines hold.
struct SkimmedBlock {
    uint64_t header = 0;   // 0-based line of the "|"
    uint64_t column = 0;   // the "|"'s column, in characters as libyaml counts them
    uint64_t end = 0;      // the line that ends the block (or the line after the text's last)
    char chomp = 0;        // '-', '+' or 0
    uint64_t leadingBlanks = 0;  // empty lines before the first line of text, given as they are
    uint64_t linesAfterFirst = 0;  // lines after the first given as "\n"
    bool bad = false;      // a line libyaml would read otherwise: never taken
    std::string text;      // the value, built as libyaml builds it, unless deferred
    // Lines of text ended so far, and empty lines since the last.
    bool anyText = false;
    uint64_t blanks = 0;
    bool deferred = false;  // the text is left in the document: `where` tells how to read it
    DeferredText where;
};

struct Skim {
    RawRead raw;
    // Where the raw bytes lie in the text: the offset of the byte with this index in what
    // `raw` gave; the index itself when not set.
    std::function<uint64_t(uint64_t)> offsetOf;
    // Texts of blocks that reach this size are left in the document (0: never).
    uint64_t deferFrom = 0;
    uint64_t inIndex = 0;      // the index in what `raw` gave of in[0]
    std::vector<char> in;      // raw bytes read, [from, to) not yet looked at
    size_t from = 0, to = 0;
    size_t searched = 0;       // no line feed in [from, searched)
    bool lineAscii = false;    // the line being taken is printable ASCII and tabs only
    bool rawEnded = false;
    enum class Encoding { Unknown, Utf8, Other } encoding = Encoding::Unknown;
    std::string out;           // the text for libyaml, [outFrom, end) not yet handed over
    size_t outFrom = 0;
    uint64_t line = 0;         // 0-based line of the next raw line

    enum class Mode { Plain, AfterHeader, InBlock } mode = Mode::Plain;
    uint64_t parentColumn = 0;  // AfterHeader: the first line of text must be indented past it
    uint64_t blankSpaces = 0;   // AfterHeader: most spaces on an empty line so far
    size_t explicitIndent = 0;  // AfterHeader: the block's indentation, when its header tells
    size_t indent = 0;          // InBlock
    SkimmedBlock block;         // the block being read (AfterHeader, InBlock)
    std::string text;           // its text so far
    std::deque<SkimmedBlock> done;  // ended, waiting for their events
    SkimCheck declined = SkimCheck::None;  // the condition a block failed: the parse must not be used
};

// libyaml's input callback over a Skim (data): 1 with the count read (0 at the end), 0 on
// a failed read.
int skimRead(void* data, unsigned char* buf, size_t size, size_t* got);

// At a literal scalar's event: value gets the text of the block skimmed there, or the
// event's own when none was; when the block's text was left in the document, `deferred`
// says where and value stays empty. The condition K2..K7 a block skimmed before the event
// failed, recorded in the skim as declined, when libyaml did not read it as that block.
SkimCheck takeSkimmed(Skim& s, const yaml_event_t& e, std::string& value, DeferredText& deferred,
                      bool& isDeferred);

// Reads a deferred block's text through readAt (the count read at an offset, -1 on a
// failure): false on a failed or short read.
bool readDeferred(const std::function<long(char*, size_t, uint64_t)>& readAt, const DeferredText& where,
                  std::string& out);

// The end of a skimmed parse, whose last event was `last`, on `line`: the condition that
// failed, recorded in the skim, or None when the parse may be used. Every block skimmed
// before `line` was taken (K8), and a first document's end ends the stream (K9: the next
// event is read from the parser).
SkimCheck finishSkim(Skim& s, yaml_parser_t& parser, yaml_event_type_t last, uint64_t line);

}  // namespace brindle::yaml
