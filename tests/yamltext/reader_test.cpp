#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "yamltext/reader.h"

namespace brindle::yaml {
namespace {

TEST(ParseFirstDocument, BuildsTheTree) {
    const std::string text =
        "# head\n"
        "a: &x plain\n"
        "b: &s\n"
        "  - 'single'\n"
        "  - !!str \"double\"\n"
        "  - |\n"
        "    lit\n"
        "c: *x\n"
        "d: !local {k: v}\n"
        "e: >\n"
        "  folded\n";
    Document doc;
    ASSERT_TRUE(succeeded(parseFirstDocument(text, doc)));
    ASSERT_NE(doc.root, nullptr);
    const Node& root = *doc.root;
    ASSERT_EQ(root.kind, NodeKind::Mapping);
    ASSERT_EQ(root.children.size(), 10u);
    EXPECT_EQ(root.line, 2);

    const Node& a = *root.children[1];
    EXPECT_EQ(a.value, "plain");
    EXPECT_EQ(a.anchor, "x");
    EXPECT_EQ(a.style, ScalarStyle::Plain);
    EXPECT_EQ(a.line, 2);
    EXPECT_EQ(a.column, 3);

    const Node& b = *root.children[3];
    ASSERT_EQ(b.kind, NodeKind::Sequence);
    ASSERT_EQ(b.children.size(), 3u);
    EXPECT_EQ(b.line, 3);  // a node starts at its anchor
    EXPECT_EQ(b.children[0]->style, ScalarStyle::SingleQuoted);
    EXPECT_EQ(b.children[1]->style, ScalarStyle::DoubleQuoted);
    EXPECT_EQ(b.children[1]->tag, "tag:yaml.org,2002:str");
    EXPECT_EQ(b.children[2]->style, ScalarStyle::Literal);
    EXPECT_EQ(b.children[2]->value, "lit\n");
    EXPECT_EQ(b.children[2]->line, 6);

    // Nodes inside an anchored one may be reached again through aliases; others may not.
    EXPECT_TRUE(a.underAnchor);
    EXPECT_TRUE(b.underAnchor);
    EXPECT_TRUE(b.children[2]->underAnchor);
    EXPECT_FALSE(root.underAnchor);
    EXPECT_FALSE(root.children[2]->underAnchor);

    const Node& c = *root.children[5];
    EXPECT_EQ(c.kind, NodeKind::Alias);
    EXPECT_EQ(c.value, "x");
    EXPECT_EQ(c.target, &a);
    EXPECT_EQ(c.line, 8);

    const Node& d = *root.children[7];
    EXPECT_EQ(d.kind, NodeKind::Mapping);
    EXPECT_EQ(d.tag, "!local");
    EXPECT_FALSE(d.children[1]->underAnchor);
    EXPECT_EQ(root.children[9]->style, ScalarStyle::Folded);
    EXPECT_EQ(root.children[9]->value, "folded\n");
}

// UTF-16 with its byte-order mark, from UTF-16 code units.
std::string utf16(std::u16string_view units, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : units) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

TEST(ParseFirstDocument, OutcomeTable) {
    struct Case {
        std::string text;
        std::string err;  // empty: success
        bool hasRoot;
    };
    const std::vector<Case> cases = {
        {"", "", false},
        {"# c\n\n# d", "", false},
        {"\xEF\xBB\xBF", "", false},
        {"---\n", "", true},  // an empty document: one empty plain scalar
        // After the first document nothing is read, so later syntax errors go unnoticed.
        {"a\n--- [\n", "", true},
        // Bad bytes after the end are not read either, though libyaml checks encodings ahead.
        {"a\n...\n\t\x01garbage: [", "", true},
        {"a\n--- \n\xFF", "", true},
        {"a\n...\x01", "yaml: line 2: control characters are not allowed", false},
        {"a\n---\xFF", "yaml: line 2: invalid leading UTF-8 octet", false},
        {"a: 'x\n---\n\x01'", "yaml: line 3: control characters are not allowed", false},
        {"a: [1\n", "yaml: line 2: did not find expected ',' or ']'", false},
        {"a: *b\n", "yaml: line 1: unknown anchor \"b\" referenced", false},
        {"&a [1, *a]\n", "yaml: line 1: anchor \"a\" value contains itself", false},
        // An anchor defined again names the later node from then on.
        {"[&a 1, &a [2], *a]\n", "", true},
        {"x: 1\ny: 2\nz: \x01", "yaml: line 3: control characters are not allowed", false},
        {std::string("\xFF\xFEx\0:", 5), "yaml: incomplete UTF-16 character", false},
        // In UTF-16 too, whatever follows the first document is not read; a document that
        // could still go on where the bad character stands is an error. A character outside
        // the basic plane (two code units) counts once.
        {utf16(u"variant: a\n---\n\x01\n", true), "", true},
        {utf16(u"variant: a\n---\n\x01\n", false), "", true},
        {utf16(u"\U0001F600\u00E9: a\n...\n\x01", true), "", true},
        {utf16(u"a\n---\x01", true), "yaml: control characters are not allowed", false},
        {utf16(u"a\n...\x01", false), "yaml: control characters are not allowed", false},
        {utf16(u"\U0001F600\n---\x01", true), "yaml: control characters are not allowed", false},
        {utf16(u"a: 'x\n---\n\x01'", false), "yaml: control characters are not allowed", false},
        {std::string(100000, '['), "yaml: line 1: exceeded max depth of 10000", false},
        {std::string(100000, '{'), "yaml: line 1: exceeded max depth of 10000", false},
    };
    for (const Case& c : cases) {
        Document doc;
        Status err = parseFirstDocument(c.text, doc);
        EXPECT_EQ(!err.ok() ? err.text() : "", c.err) << c.text.substr(0, 40);
        EXPECT_EQ(doc.root != nullptr, c.hasRoot) << c.text.substr(0, 40);
        if (!err.ok()) {
            EXPECT_TRUE(doc.nodes.empty());
        }
    }
}

TEST(ParseFirstDocument, DeepBlockNestingWithinTheLimit) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::string(static_cast<size_t>(i), ' ') + "- \n";
    std::string flow = std::string(10000, '[') + std::string(10000, ']');
    for (const std::string& t : {text, flow}) {
        Document doc;
        ASSERT_TRUE(succeeded(parseFirstDocument(t, doc)));
        int depth = 0;
        for (const Node* n = doc.root; n && n->kind == NodeKind::Sequence;
             n = n->children.empty() ? nullptr : n->children[0]) {
            ++depth;
        }
        EXPECT_GE(depth, 3000);
    }
}

}  // namespace
}  // namespace brindle::yaml
