// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support.h"
#include "tree_equal.h"
#include "yamltext/reader.h"
#include "yamltext/split_reader.h"

namespace brindle::yaml {
namespace {

ReadAt over(const std::string& text, uint64_t failAt = UINT64_MAX) {
    return [&text, failAt](char* buf, size_t size, uint64_t offset) -> long {
        if (offset >= failAt) return -1;
        if (offset >= text.size()) return 0;
        size_t n = std::min<uint64_t>(size, text.size() - offset);
        std::memcpy(buf, text.data() + offset, n);
        return static_cast<long>(n);
    };
}

// A document as the writer lays one out: a long file list, then more keys.
std::string files(int count, const std::string& body = "line one\n- not an entry\nline three\n") {
    std::string text = "variant: fcos\nstorage:\n    files:\n";
    for (int i = 0; i < count; ++i) {
        text += "        - path: /etc/f" + std::to_string(i) + "\n";
        text += "          mode: \"0644\"\n          contents:\n            inline: |\n";
        size_t start = 0;
        while (start < body.size()) {
            size_t lf = body.find('\n', start);
            text += "                " + body.substr(start, lf - start + 1);
            start = lf + 1;
        }
    }
    return text + "systemd:\n    units:\n        - name: a.service\n          enabled: true\n";
}

// head, then `count` copies of line with "{}" standing for the copy's number.
std::string repeated(const std::string& head, const std::string& line, int count = 200) {
    std::string text = head;
    for (int i = 0; i < count; ++i) {
        std::string copy = line;
        for (size_t at; (at = copy.find("{}")) != std::string::npos;) copy.replace(at, 2, std::to_string(i));
        text += copy;
    }
    return text;
}

// Split: used for every number of pieces; Whole: declined by the condition named; Either:
// depends on where the cuts fall.
enum class Expect { Split, Whole, Either };

struct Case {
    const char* name;
    std::string text;
    Expect expect;
    SplitCheck why = SplitCheck::None;  // for Whole: the condition that declines it
};

// Whenever the text is split, the tree is the one a single parse gives; the texts meant to
// split do so for every number of pieces.
TEST(ParseFirstDocumentSplit, GivesTheTreeOfASingleParse) {
    std::string longList = files(40);
    const Case cases[] = {
        {"writer layout", longList, Expect::Split},
        {"short contents", files(30, "x\n"), Expect::Split},
        {"no final line break", longList.substr(0, longList.size() - 1), Expect::Split},
        {"list at the end of the text", "a:\n" + std::string(longList.begin() + longList.find("    files:"),
                                                             longList.begin() + longList.find("systemd:")),
         Expect::Split},
        {"whole document a list", repeated("", "- item {}\n"), Expect::Split},
        {"comments between entries", repeated("k:\n  l:\n", "    - {}\n# note\n\n") + "z: 1\n", Expect::Split},
        {"anchors before, aliases after", "a: &top 1\n" + longList + "b: *top\n", Expect::Split},
        {"entry lines inside a less indented literal", repeated("text: |\n", "  - {}\n") + "x:\n  - 1\n",
         Expect::Whole, SplitCheck::S10},
        {"entry lines inside a quoted scalar", repeated("list:\n  - \"start\n", "  - {}\n") + "  end\"\n",
         Expect::Whole, SplitCheck::S3},
        {"entry lines inside a flow sequence", repeated("list: [\n", "  - {},\n") + "  ]\n", Expect::Either},
        {"a plain scalar running over entry-like lines", repeated("k: start\n", "  - {}\n"), Expect::Whole, SplitCheck::S10},
        {"indentless list with a sibling key after", repeated("top:\n  files:\n", "  - path: {}\n") + "  after: 1\n",
         Expect::Whole, SplitCheck::S3},
        {"indentless list, less indented key after",
         repeated("top:\n  files:\n", "  - path: {}\n    mode:\n") + "next: 1\n", Expect::Split},
        {"anchor and alias in a later piece", repeated("l:\n", "  - &a{} v\n  - *a{}\n"), Expect::Whole, SplitCheck::S5},
        {"tag directive", "%TAG !! tag:example.com,2000:\n---\n" + longList, Expect::Whole, SplitCheck::S9},
        {"second document inside the list", repeated("l:\n", "  - {}\n", 120) + "---\n" + repeated("", "  - {}\n", 80),
         Expect::Either},
        {"document end marker inside the list", repeated("l:\n", "  - {}\n", 150) + "...\n" + repeated("", "  - {}\n", 50),
         Expect::Either},
        {"carriage returns", repeated("l:\r\n", "  - {}\r\n"), Expect::Whole, SplitCheck::S7},
        {"a line separator in a value", repeated("l:\n", "  - \"a\xE2\x80\xA8{}\"\n"), Expect::Whole, SplitCheck::S7},
        {"a syntax error late in the text", longList + "bad: [\n", Expect::Whole, SplitCheck::S3},
        {"an unfinished quote late in the list", repeated("l:\n", "  - {}\n") + "  - 'open\n", Expect::Whole, SplitCheck::S3},
        {"nested lists at the cut", repeated("l:\n", "- - - {}\n    - x\n  - y\n", 100), Expect::Either},
        {"complex keys without values", repeated("l:\n", "  - ? k{}\n"), Expect::Either},
        {"UTF-16", std::string("\xFF\xFE", 2) + std::string(4000, 'a'), Expect::Whole, SplitCheck::S1},
        // Literal blocks are read past libyaml: one it would read otherwise, or a text it
        // might not read to its end, is left to the single parse.
        {"a control character in the literal blocks", files(40, "line one\n\x01 two\n"), Expect::Whole, SplitCheck::S18},
        {"a second document after the list", longList + "---\nb: 1\n", Expect::Whole, SplitCheck::S18},
        // The list's node starts at its tag or anchor, a line above its entries: entry lines
        // at that column after it are no entries of it, and a single parse fails on them.
        {"a tag a line above the list's entries", repeated("s:\n !t\n", "    - p: {}\n") + repeated("", " - {}\n"),
         Expect::Whole, SplitCheck::S10},
        {"an anchor a line above the list's entries", repeated("s:\n &a\n", "    - p: {}\n") + repeated("", " - {}\n"),
         Expect::Whole, SplitCheck::S10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document whole;
        bool parsed = parseFirstDocument(c.text, whole).ok();
        for (unsigned pieces = 2; pieces <= 6; ++pieces) {
            SCOPED_TRACE(pieces);
            Document split;
            SplitCheck why = SplitCheck::None;
            bool used = parseFirstDocumentSplit(over(c.text), c.text.size(), pieces, split, &why);
            EXPECT_EQ(used, why == SplitCheck::None);
            if (c.expect == Expect::Whole) {
                EXPECT_EQ(static_cast<int>(why), static_cast<int>(c.why));
            }
            if (used) {
                ASSERT_TRUE(parsed);
                EXPECT_EQ(treeDifference(whole.root, split.root), "");
            } else {
                EXPECT_EQ(split.root, nullptr);
                EXPECT_TRUE(split.nodes.empty() && split.joined.empty());
            }
            if (c.expect != Expect::Either) {
                EXPECT_EQ(used, c.expect == Expect::Split);
            }
        }
    }
}

TEST(ParseFirstDocumentSplit, MarksLineUpAcrossPieces) {
    std::string text = files(50);
    Document split;
    ASSERT_TRUE(parseFirstDocumentSplit(over(text), text.size(), 4, split));
    const Node& storage = *split.root->children[3];
    const Node& list = *storage.children[1];
    ASSERT_EQ(list.children.size(), 50u);
    // Every entry takes 7 lines, the first on line 4.
    for (size_t i = 0; i < list.children.size(); ++i) EXPECT_EQ(list.children[i]->line, 4 + 7 * static_cast<int>(i));
    EXPECT_EQ(split.root->children[4]->line, 4 + 7 * 50);  // "systemd", after the splice
}

TEST(ParseFirstDocumentSplit, AnyFailedReadLeavesTheTextToASingleParse) {
    std::string text = files(50);
    for (uint64_t at : {uint64_t{0}, uint64_t{100}, text.size() / 2, text.size() - 10, text.size()}) {
        SCOPED_TRACE(at);
        Document split;
        SplitCheck why = SplitCheck::None;
        EXPECT_FALSE(parseFirstDocumentSplit(over(text, at), text.size(), 3, split, &why));
        EXPECT_EQ(static_cast<int>(why), static_cast<int>(SplitCheck::S17));
        EXPECT_EQ(split.root, nullptr);
    }
}

}  // namespace
}  // namespace brindle::yaml
