#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "tree_equal.h"
#include "yamltext/literal_skim.h"
#include "yamltext/reader.h"

namespace brindle::yaml {
namespace {

// Reads text `step` bytes at a time, so lines and blocks cross the reads.
RawRead stepping(const std::string& text, size_t step, size_t& pos) {
    return [&text, step, &pos](char* buf, size_t size) -> long {
        size_t n = std::min({size, step, text.size() - pos});
        std::memcpy(buf, text.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
    };
}

// What libyaml is given.
std::string given(const std::string& text, size_t step) {
    Skim s;
    size_t pos = 0;
    s.raw = stepping(text, step, pos);
    std::string out;
    unsigned char buf[100];
    for (size_t got; skimRead(&s, buf, sizeof buf, &got) && got;) out.append(reinterpret_cast<char*>(buf), got);
    return out;
}

SkimCheck parseSkimmed(const std::string& text, size_t step, Document& doc) {
    size_t pos = 0;
    return parseFirstDocumentSkimmed(stepping(text, step, pos), doc);
}

struct Case {
    const char* name;
    std::string text;
    SkimCheck check;       // the condition of literal_skim.cpp that declines it, or None
    bool skims = false;    // used, with a block's lines given to libyaml empty
};

std::string entry(const std::string& header, const std::string& lines) {
    return "files:\n  - path: /a\n    contents:\n      inline: " + header + "\n" + lines + "  - path: /b\n";
}

TEST(LiteralSkim, GivesTheTreeOfAPlainParse) {
    const Case cases[] = {
        {"clip", entry("|", "        a = 1\n        b = 2\n"), SkimCheck::None, true},
        {"strip", entry("|-", "        a = 1\n        b = 2\n"), SkimCheck::None, true},
        {"keep, with empty lines after", entry("|+", "        a = 1\n\n      \n        b\n\n    \n"), SkimCheck::None, true},
        {"clip, with empty lines after", entry("|", "        a\n\n   \n"), SkimCheck::None, true},
        {"empty lines before the text", entry("|", "\n      \n        a\n"), SkimCheck::None, true},
        {"an empty line with more spaces than the text is text",
         entry("|", "        a\n           \n        b\n"), SkimCheck::None, true},
        {"deeper lines, tabs after the indentation, comments",
         entry("|", "        a\n          b\n        \tc\n        # d\n        - e\n        f: |\n"), SkimCheck::None, true},
        {"UTF-8 text", entry("|", "        caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\n"), SkimCheck::None, true},
        {"an indentation digit, and text that looks like a header",
         entry("|2", "        a: |\n          b\n"), SkimCheck::None, true},
        {"a digit for text that starts with spaces", entry("|2-", "          a\n        b\n"), SkimCheck::None, true},
        {"a digit after the chomping sign, empty lines first", entry("|+2", "\n         \n        a\n\n"), SkimCheck::None, true},
        {"a digit in a list entry", "l:\n  - |1\n     a\n    b\n", SkimCheck::None, true},
        {"a digit too small for the text's first line", entry("|1", "        a\n"), SkimCheck::None},
        {"a block ending the text", "k: |\n  a\n  b\n", SkimCheck::None, true},
        {"a block as a list entry", "l:\n  - |\n    a\n  - |-\n    b\n", SkimCheck::None, true},
        {"blocks in a row", "a: |\n  x\nb: |\n  y\nc: |+\n  z\n\n", SkimCheck::None, true},
        // Lines libyaml reads otherwise: the block is never taken.
        {"a carriage return", entry("|", "        a\r\n        b\n"), SkimCheck::K3},
        {"NEL", entry("|", "        a\xC2\x85" "b\n"), SkimCheck::K3},
        {"a line separator", entry("|", "        a\xE2\x80\xA8" "b\n"), SkimCheck::K3},
        {"a control character", entry("|", "        a\x01" "b\n"), SkimCheck::K3},
        {"DEL", entry("|", "        a\x7F\n"), SkimCheck::K3},
        {"a C1 control", entry("|", "        a\xC2\x80\n"), SkimCheck::K3},
        {"an overlong encoding", entry("|", "        a\xC0\xAF\n"), SkimCheck::K3},
        {"a surrogate", entry("|", "        a\xED\xA0\x80\n"), SkimCheck::K3},
        {"a cut sequence", entry("|", "        a\xE2\x82\n"), SkimCheck::K3},
        {"a byte order mark", entry("|", "        a\xEF\xBB\xBF\n"), SkimCheck::K3},
        {"no line break at the end", "k: |\n  a\n  b", SkimCheck::K3},
        {"a tab where indentation is due", entry("|", "        a\n      \tb\n"), SkimCheck::K1},
        // Headers that are not what they look like, or blocks left to libyaml.
        {"a comment after the header", entry("| # c", "        a\n"), SkimCheck::None},
        {"a tagged block", entry("!!str |", "        a\n"), SkimCheck::K4},
        {"a header inside a quoted scalar", "k: \"a |\n   b\"\n", SkimCheck::K1},
        {"a header inside a plain scalar", "k: a |\n   b\n", SkimCheck::K8},
        {"a header in a comment", "# k: |\n   b\nc: 1\n", SkimCheck::K1},
        {"an empty block", "k: |\nl: 1\n", SkimCheck::None},
        {"text less indented than an empty line before it", entry("|", "            \n        a\n"), SkimCheck::K1},
        {"text at the parent's column", "l:\n  k: |\n  m: 1\n", SkimCheck::None},
        // Only a parse whose every character passed libyaml's reader is used: how far the
        // reader looks ahead of the events differs between the skimmed text and the text.
        {"a second document after the block", "k: |\n  a\n---\nl: |\n  b\n", SkimCheck::K9},
        {"UTF-16, given as it is", std::string("\xFF\xFEk\0:\0 \0|\0\n\0 \0 \0a\0\n\0", 20), SkimCheck::None},
        {"UTF-16 whose bytes look like a block", "\xFF\xFE" "k: |\na: |\n  y\na: |\n|", SkimCheck::None},
        {"a bad character after the first document's implicit end", " a: |\n   x\nb: 1\n\x02", SkimCheck::K9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document whole;
        bool parsed = parseFirstDocument(c.text, whole).ok();
        for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(step);
            Document skimmed;
            SkimCheck check = parseSkimmed(c.text, step, skimmed);
            EXPECT_EQ(check, c.check);
            if (check == SkimCheck::None) {
                ASSERT_TRUE(parsed);
                EXPECT_EQ(treeDifference(whole.root, skimmed.root), "");
            }
            if (c.skims) {
                EXPECT_NE(given(c.text, step), c.text);
            }
        }
    }
}

TEST(LiteralSkim, GivesLibyamlEmptyLinesAfterEachBlocksFirst) {
    EXPECT_EQ(given("a: 1\nk: |-\n\n    x = 1\n    y = 2\n\n      z\nl: 2\n", 3),
              "a: 1\nk: |-\n\n    x\n\n\n\nl: 2\n");
}

// The confirmation itself: an event that differs from the skimmed block in any way the
// skim's model of libyaml does not explain is refused, and the parse may not be used.
TEST(LiteralSkim, TakesABlockOnlyFromTheEventOfThatBlock) {
    const std::string text = "j: |\n  0\nk: |\n  a\n  b\nl: 1\n";  // "k"'s "|": line 2, column 3
    struct Event {
        const char* name;
        size_t line, column, endLine, endColumn;
        std::string value;
        SkimCheck check;   // None: taken
        std::string text;  // what the node gets
    };
    const Event cases[] = {
        {"the block's own", 2, 3, 5, 0, "x\n", SkimCheck::None, "a\nb\n"},
        {"another column", 2, 2, 5, 0, "x\n", SkimCheck::K4, ""},
        {"another end line", 2, 3, 4, 0, "x\n", SkimCheck::K5, ""},
        {"an end inside a line", 2, 3, 5, 1, "x\n", SkimCheck::K5, ""},
        {"another value: another indentation", 2, 3, 5, 0, " x\n", SkimCheck::K7, ""},
        {"another value: other chomping", 2, 3, 5, 0, "x", SkimCheck::K7, ""},
        {"a later line: the block had no event", 3, 3, 5, 0, "x\n", SkimCheck::K2, ""},
    };
    yaml_parser_t parser;  // finishSkim reads from it only after a document's end
    ASSERT_TRUE(yaml_parser_initialize(&parser));
    for (const Event& c : cases) {
        SCOPED_TRACE(c.name);
        Skim s;
        size_t pos = 0;
        s.raw = stepping(text, 5, pos);
        unsigned char buf[64];
        for (size_t got; skimRead(&s, buf, sizeof buf, &got) && got;) {
        }
        ASSERT_EQ(s.done.size(), 2u);
        s.done.pop_front();  // "j"'s block, taken by its own event in a parse
        yaml_event_t e{};
        e.type = YAML_SCALAR_EVENT;
        e.data.scalar.style = YAML_LITERAL_SCALAR_STYLE;
        e.data.scalar.value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(c.value.data()));
        e.data.scalar.length = c.value.size();
        e.start_mark.line = c.line;
        e.start_mark.column = c.column;
        e.end_mark.line = c.endLine;
        e.end_mark.column = c.endColumn;
        std::string value;
        DeferredText where;
        bool deferred = true;
        EXPECT_EQ(takeSkimmed(s, e, value, where, deferred), c.check);
        EXPECT_FALSE(deferred);
        EXPECT_EQ(s.declined, c.check);
        if (c.check == SkimCheck::None) {
            EXPECT_EQ(value, c.text);
            EXPECT_EQ(finishSkim(s, parser, YAML_MAPPING_END_EVENT, 6), SkimCheck::None);
        }
    }
    yaml_parser_delete(&parser);
}

// Generated blocks of every kind of line, in every chomping, against a plain parse.
TEST(LiteralSkim, GeneratedBlocksReadAsAPlainParseReadsThem) {
    std::mt19937 rng(7);
    const char* pieces[] = {"a", "key = value", " ", "\t", "#", "- x", "k: |", "\xC3\xA9", "\xE2\x80\xA8",
                            "\r", "\xC2\x85", "\x7F", "'", "\"", "|"};
    int skimmedOnce = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string text = "l:\n";
        int blocks = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < blocks; ++k) {
            const char* headers[] = {"|", "|-", "|+", "|1", "|2-", "|+3", "|0", "|-+"};
            text += std::string("  - k: ") + headers[rng() % std::size(headers)] + "\n";
            size_t indent = 5 + rng() % 3;
            int lines = static_cast<int>(rng() % 8);
            for (int i = 0; i < lines; ++i) {
                std::string line(rng() % 8 ? indent + rng() % 3 : rng() % (indent + 2), ' ');
                int parts = static_cast<int>(rng() % 4);
                for (int j = 0; j < parts; ++j) {
                    // Mostly plain text, so that many blocks are whole enough to be skimmed.
                    size_t pick = rng() % 3 ? rng() % 3 : rng() % std::size(pieces);
                    line += pieces[pick];
                }
                text += line + "\n";
            }
        }
        if (rng() % 4 == 0) text += "  - last\n";
        if (rng() % 8 == 0) text.pop_back();
        SCOPED_TRACE(text);
        Document whole, skimmed;
        bool parsed = parseFirstDocument(text, whole).ok();
        if (parseSkimmed(text, 1 + rng() % 64, skimmed) == SkimCheck::None) {
            ASSERT_TRUE(parsed);
            ASSERT_EQ(treeDifference(whole.root, skimmed.root), "");
            skimmedOnce += given(text, 4096) != text;
        }
    }
    EXPECT_GT(skimmedOnce, 80);  // the generator reaches the skimmed path
}

// A block left in the text is read back as the parse would have read it, and only while its
// lines are still the ones skimmed: an edit that changes how they join is refused.
TEST(LiteralSkim, BlocksLeftInTheTextReadBackOnlyAsSkimmed) {
    const std::string text = "a: |+\n\n    one\n      two\n\n    " + std::string(100, 'x') + "\n  \n\nb: 1\n";
    Document doc;
    size_t pos = 0;
    ASSERT_EQ(parseFirstDocumentSkimmed(stepping(text, 7, pos), doc, 1), SkimCheck::None);
    const Node* block = doc.root->children[1];
    ASSERT_TRUE(block->deferred);
    const std::string want = "\none\n  two\n\n" + std::string(100, 'x') + "\n\n\n";
    struct Case {
        const char* what;
        std::string from, to;  // the first `from` in the text replaced by `to`
        bool reads;
    };
    const Case cases[] = {
        {"unchanged", "", "", true},
        {"a line dedented", "    one", "   one ", false},
        {"a line's indentation gone", "    one", "one    ", false},
        {"an empty line given text", "\n  \n", "\n x\n", false},
        {"a line break moved", "one\n      two", "one      \ntwo", false},
        {"a character changed", "two", "twO", true},  // same joins: the text read is the new one
    };
    for (const Case& c : cases) {
        std::string edited = text;
        if (!c.from.empty()) edited.replace(edited.find(c.from), c.from.size(), c.to);
        ASSERT_EQ(edited.size(), text.size()) << c.what;
        auto readAt = [&](char* buf, size_t n, uint64_t at) -> long {
            n = std::min<size_t>(n, edited.size() - at);
            std::memcpy(buf, edited.data() + at, n);
            return static_cast<long>(n);
        };
        std::string out = "stale";
        EXPECT_EQ(readDeferred(readAt, *block->deferred, out), c.reads) << c.what;
        if (c.reads && c.from.empty()) {
            EXPECT_EQ(out, want);
        }
    }
}

}  // namespace
}  // namespace brindle::yaml
