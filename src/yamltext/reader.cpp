#include "yamltext/reader.h"

#include <yaml.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "yamltext/characters.h"
#include "yamltext/event_tree.h"

namespace brindle::yaml {

namespace {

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
    if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        text.remove_prefix(kUtf8ByteOrderMark.size());
    return utf8Chars(text.data(), text.size());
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
    SkimCheck skim = SkimCheck::None;  // skimmed: the condition that declined the parse
};

// libyaml's input callback over a ReadPiece: 1 with the count read (0 at the end), 0 on a
// failure.
int readPieceHandler(void* data, unsigned char* buffer, size_t size, size_t* sizeRead) {
    long n = (*static_cast<const ReadPiece*>(data))(reinterpret_cast<char*>(buffer), size);
    if (n < 0) return 0;
    *sizeRead = static_cast<size_t>(n);
    return 1;
}

// Parses text, or when pieces is given the bytes it reads (text is then empty), skimmed
// when asked.
Outcome run(std::string_view text, Document& doc, Input input, const ReadPiece* pieces = nullptr,
            bool skimmed = false, uint64_t deferFrom = 0) {
    Outcome out;
    doc.nodes.clear();
    doc.joined.clear();
    doc.root = nullptr;
    if (doc.taker) doc.taker->reset();
    ParserGuard pg;
    if (!yaml_parser_initialize(&pg.parser)) {
        out.err = Error{"yaml: out of memory", 0};
        return out;
    }
    pg.live = true;
    // libyaml detects the encoding itself: UTF-8 (its BOM skipped) or UTF-16 by its BOM.
    Skim skim;
    if (skimmed) {
        skim.raw = *pieces;
        skim.deferFrom = deferFrom;
        yaml_parser_set_input(&pg.parser, skimRead, &skim);
    } else if (pieces) {
        yaml_parser_set_input(&pg.parser, readPieceHandler, const_cast<ReadPiece*>(pieces));
    } else {
        yaml_parser_set_input_string(&pg.parser, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    const Error cut{"yaml: the first document does not end within the text", 0};

    // The next event into g; false, with the parser's error kept, when there is none.
    auto parseNext = [&](EventGuard& g) {
        if (!yaml_parser_parse(&pg.parser, &g.event)) {
            out.err = parseError(pg.parser, text);
            out.readerError = pg.parser.error == YAML_READER_ERROR;
            out.offset = pg.parser.problem_offset;
            return false;
        }
        g.live = true;
        return true;
    };

    Builder b(doc, skimmed ? &skim : nullptr);
    bool done = false;
    while (!done && out.err.ok()) {
        EventGuard eg;
        if (!parseNext(eg)) break;
        // Stop at the end of the first document: whatever follows is not ours to read,
        // not even far enough to find its syntax errors.
        out.err = addEvent(b, eg.event, done);
        // Skimmed, libyaml's reader looks ahead by other amounts than over the text itself:
        // the parse holds only when the text's every character has passed the reader.
        if (done && skimmed && out.err.ok() &&
            finishSkim(skim, pg.parser, eg.event.type, eg.event.start_mark.line) != SkimCheck::None) {
            out.err = Error{"yaml: a skimmed block is not libyaml's", 0};
        }
        if (done && input == Input::Whole && !skimmed && out.err.ok() &&
            eg.event.type == YAML_DOCUMENT_END_EVENT && eg.event.data.document_end.implicit) {
            // libyaml ends a document without "..." where a directive line begins (even one
            // inside a block, after a lone CR); the stream must go on soundly from there, or
            // the first document would be a text cut short without an error.
            EventGuard next;
            if (!parseNext(next)) break;
        }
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
        doc.joined.clear();
        doc.root = nullptr;
        if (doc.taker) doc.taker->reset();
        if (skimmed) out.skim = skim.declined != SkimCheck::None ? skim.declined : SkimCheck::K1;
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

SkimCheck parseFirstDocumentSkimmed(const ReadPiece& read, Document& doc, uint64_t deferFrom) {
    return run({}, doc, Input::Whole, &read, true, deferFrom).skim;
}

}  // namespace brindle::yaml
