#include "compare/diff.h"
#include "compare/diff_model.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace brindle {

void PrintTo(const EditOp& op, std::ostream* os) {
    *os << (op.insert ? "insert" : "delete") << " host[" << op.hostBegin << "," << op.hostEnd
        << ") inline[" << op.inlineBegin << "," << op.inlineEnd << ")";
}

namespace {

using diff_model::plainLines;
using diff_model::plainScript;

std::vector<EditOp> fastScript(const std::string& a, const std::string& b, size_t keepLimit) {
    TextLines ta = splitLines(a), tb = splitLines(b);
    std::vector<uint32_t> ia, ib;
    internLines(ta, tb, ia, ib);
    return editScript(ia, ib, keepLimit);
}

// ---- Independent check of a report: it must apply to the host text and give the inline text ----

struct Range {
    size_t start = 0, count = 0;
};

Range parseRange(const std::string& s) {
    Range r;
    size_t comma = s.find(',');
    r.start = std::stoul(s.substr(0, comma));
    r.count = comma == std::string::npos ? 1 : std::stoul(s.substr(comma + 1));
    return r;
}

// Applies report to host; fails the test on any inconsistency and returns the result.
std::string applyReport(const std::string& report, const std::string& host, const std::string& path) {
    std::vector<std::string> A = plainLines(host);
    std::vector<std::string> R = plainLines(report);
    std::string out;
    if (report.empty()) return host;
    EXPECT_GE(R.size(), 3u);
    EXPECT_EQ(R[0], "--- system: " + path + "\n");
    EXPECT_EQ(R[1], "+++ yaml: " + path + "\n");
    size_t at = 0;       // next host line not yet copied
    size_t outLines = 0; // lines written so far
    bool firstHunk = true;
    size_t r = 2;
    while (r < R.size()) {
        const std::string& h = R[r++];
        char hostR[64], inlR[64];
        EXPECT_EQ(std::sscanf(h.c_str(), "@@ -%63s +%63s @@", hostR, inlR), 2) << h;
        Range hr = parseRange(hostR), ir = parseRange(inlR);
        size_t hostFrom = hr.count == 0 ? 0 : hr.start - 1;
        EXPECT_TRUE(hr.count > 0 || hr.start == 0) << h;
        EXPECT_TRUE(firstHunk || hostFrom > at) << "hunks touch or overlap: " << h;
        firstHunk = false;
        EXPECT_GE(hostFrom, at) << h;
        for (; at < hostFrom && at < A.size(); ++at, ++outLines) out += A[at];
        if (ir.count > 0) {
            EXPECT_EQ(ir.start, outLines + 1) << h;
        }
        size_t seenHost = 0, seenInl = 0;
        while (r < R.size() && R[r].rfind("@@", 0) != 0) {
            std::string line = R[r++].substr(1);
            char mark = R[r - 1][0];
            if (r < R.size() && R[r] == "\\ No newline at end of file\n") {
                line.pop_back();
                ++r;
            }
            if (mark == ' ' || mark == '-') {
                EXPECT_LT(at, A.size()) << h;
                if (at < A.size()) {
                    EXPECT_EQ(line, A[at]) << h;
                }
                ++at;
                ++seenHost;
            }
            if (mark == ' ' || mark == '+') {
                out += line;
                ++outLines;
                ++seenInl;
            }
            EXPECT_TRUE(mark == ' ' || mark == '-' || mark == '+') << R[r - 1];
        }
        EXPECT_EQ(seenHost, hr.count) << h;
        EXPECT_EQ(seenInl, ir.count) << h;
    }
    for (; at < A.size(); ++at) out += A[at];
    return out;
}

std::string numbered(int n, std::map<int, std::string> replaced = {}) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += replaced.count(i) ? replaced[i] : std::to_string(i) + "\n";
    return s;
}

std::vector<std::string> headers(const std::string& report) {
    std::vector<std::string> h;
    for (const std::string& l : plainLines(report))
        if (l.rfind("@@", 0) == 0) h.push_back(l);
    return h;
}

TEST(SplitLines, LinesKeepTheirLineFeed) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {"\n"}},
        {"a", {"a"}},
        {"a\nb", {"a\n", "b"}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"\n\nx", {"\n", "\n", "x"}},
    };
    for (const Case& c : cases) {
        TextLines t = splitLines(c.text);
        std::vector<std::string> got;
        for (size_t i = 0; i < lineCount(t); ++i) got.emplace_back(lineAt(t, i));
        EXPECT_EQ(got, c.lines) << '"' << c.text << '"';
    }
}

TEST(DiffReport, ExactText) {
    const std::string L = "--- system: /etc/app.conf\n+++ yaml: /etc/app.conf\n";
    const std::string nonl = "\\ No newline at end of file\n";
    struct Case {
        const char* what;
        std::string host, inl, report;
    } cases[] = {
        {"identical", "a\nb\n", "a\nb\n", ""},
        {"both empty", "", "", ""},
        {"one line replaced among four", "a\nb\nc\nd\n", "a\nB\nc\nd\n",
         L + "@@ -1,4 +1,4 @@\n a\n-b\n+B\n c\n d\n"},
        {"empty host", "", "x\ny\n", L + "@@ -0,0 +1,2 @@\n+x\n+y\n"},
        {"empty inline", "x\ny\n", "", L + "@@ -1,2 +0,0 @@\n-x\n-y\n"},
        {"one-line texts", "a\n", "b\n", L + "@@ -1 +1 @@\n-a\n+b\n"},
        {"host lacks the final line feed", "a\nb", "a\nb\n",
         L + "@@ -1,2 +1,2 @@\n a\n-b\n" + nonl + "+b\n"},
        {"both lack it", "a\nb", "a\nc", L + "@@ -1,2 +1,2 @@\n a\n-b\n" + nonl + "+c\n" + nonl},
        {"insertion in the middle", "a\nb\nc\n", "a\nX\nb\nc\n",
         L + "@@ -1,3 +1,4 @@\n a\n+X\n b\n c\n"},
        {"a run replaced: deletions before insertions", "a\nb\nc\nd\n", "a\nX\nY\nd\n",
         L + "@@ -1,4 +1,4 @@\n a\n-b\n-c\n+X\n+Y\n d\n"},
        {"three lines of context at most", numbered(10, {{5, "x\n"}}), numbered(10),
         L + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-x\n+5\n 6\n 7\n 8\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diffReport("/etc/app.conf", c.host, c.inl), c.report) << c.what;
    }
}

TEST(DiffReport, HunkGroupingAndRanges) {
    struct Case {
        const char* what;
        std::string host, inl;
        std::vector<std::string> headers;
    } cases[] = {
        {"six unchanged lines apart share a hunk", numbered(20, {{2, "x\n"}, {9, "y\n"}}),
         numbered(20), {"@@ -1,12 +1,12 @@\n"}},
        {"seven apart make two", numbered(20, {{2, "x\n"}, {10, "y\n"}}), numbered(20),
         {"@@ -1,5 +1,5 @@\n", "@@ -7,7 +7,7 @@\n"}},
        {"30 lines, changes at 2, 9 and 25", numbered(30, {{2, "x\n"}, {9, "y\n"}, {25, "z\n"}}),
         numbered(30), {"@@ -1,12 +1,12 @@\n", "@@ -22,7 +22,7 @@\n"}},
        {"inline start follows earlier hunks", numbered(30),
         numbered(30, {{2, "X\nY\n2\n"}, {25, "Z\n"}}),
         {"@@ -1,4 +1,6 @@\n", "@@ -22,7 +24,7 @@\n"}},
        {"deleted lines shift the inline start back", numbered(30, {{2, "X\nY\n2\n"}}),
         numbered(30, {{27, "Z\n"}}), {"@@ -1,6 +1,4 @@\n", "@@ -26,7 +24,7 @@\n"}},
    };
    for (const Case& c : cases) {
        std::string report = diffReport("p", c.host, c.inl);
        EXPECT_EQ(headers(report), c.headers) << c.what << "\n" << report;
        EXPECT_EQ(applyReport(report, c.host, "p"), c.inl) << c.what;
    }
}

// Random texts over a few distinct lines, so that repeated lines and even choices are common.
std::string randomText(std::mt19937& rng, int maxLines, int alphabet) {
    static const char* words[] = {"a\n", "b\n", "c\n", "d\n", "\n", "abcdefgh\n", "abcdefgi\n"};
    std::uniform_int_distribution<int> len(0, maxLines), pick(0, alphabet - 1), coin(0, 3);
    std::string s;
    for (int n = len(rng); n > 0; --n) s += words[pick(rng)];
    if (!s.empty() && coin(rng) == 0) s.pop_back();  // no final line feed
    return s;
}

// Derives a text from another by a few local edits, so long runs stay equal.
std::string mutate(std::mt19937& rng, const std::string& text, int alphabet) {
    std::vector<std::string> lines = plainLines(text);
    std::uniform_int_distribution<int> edits(0, 4), kind(0, 2);
    for (int e = edits(rng); e > 0; --e) {
        std::uniform_int_distribution<size_t> at(0, lines.size());
        size_t i = at(rng);
        std::string piece = randomText(rng, 3, alphabet);
        if (kind(rng) == 0 && i < lines.size()) lines.erase(lines.begin() + i);
        else if (!piece.empty()) lines.insert(lines.begin() + i, plainLines(piece + "\n")[0]);
    }
    std::string out;
    for (const std::string& l : lines) out += l;
    return out;
}

TEST(EditScript, MatchesThePlainStepsOnGeneratedPairs) {
    std::mt19937 rng(20250305);
    for (int round = 0; round < 4000; ++round) {
        int alphabet = 1 + round % 7;
        std::string a = randomText(rng, 14, alphabet);
        std::string b = round % 2 ? randomText(rng, 14, alphabet) : mutate(rng, a, alphabet);
        if (round % 5 == 0) std::swap(a, b);
        std::vector<EditOp> want = plainScript(plainLines(a), plainLines(b));
        // Every pass kept, and checkpoints only from the start.
        for (size_t limit : {kFrontierKeepLimit, size_t{0}, size_t{7}}) {
            ASSERT_EQ(fastScript(a, b, limit), want)
                << "limit " << limit << "\nhost:\n" << a << "\ninline:\n" << b;
        }
        std::string report = diffReport("f", a, b);
        ASSERT_EQ(report, diff_model::plainReport("f", a, b)) << "host:\n" << a << "\ninline:\n" << b;
        ASSERT_EQ(applyReport(report, a, "f"), b) << report;
        ASSERT_EQ(report.empty(), a == b);
    }
}

TEST(EditScript, CheckpointsOnLongScripts) {
    // Long scripts leave wide gaps between checkpoints: each recomputed stretch must give
    // back the same frontiers as the forward search.
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        int alphabet = 2 + round % 4;
        std::string a = randomText(rng, 300, alphabet);
        std::string b = round % 3 ? randomText(rng, 300, alphabet) : mutate(rng, a, alphabet);
        std::vector<EditOp> want = plainScript(plainLines(a), plainLines(b));
        EXPECT_EQ(fastScript(a, b, 0), want) << "round " << round;
        EXPECT_EQ(fastScript(a, b, 1000), want) << "round " << round;
        EXPECT_EQ(fastScript(a, b, kFrontierKeepLimit), want) << "round " << round;
    }
}

TEST(EditScript, AShortTextAgainstALongOneMatchesThePlainSteps) {
    // Each pass covers only the diagonals within both texts; with one side short that is
    // most of the search left out, which must change nothing.
    std::mt19937 rng(31);
    for (int round = 0; round < 300; ++round) {
        int alphabet = 1 + round % 6;
        std::string shortText = randomText(rng, 1 + round % 4, alphabet);
        std::string longText = randomText(rng, 250, alphabet);
        if (round % 3 == 0) longText = mutate(rng, shortText, alphabet) + longText;
        for (bool hostLong : {true, false}) {
            const std::string& a = hostLong ? longText : shortText;
            const std::string& b = hostLong ? shortText : longText;
            std::vector<EditOp> want = plainScript(plainLines(a), plainLines(b));
            for (size_t limit : {kFrontierKeepLimit, size_t{0}, size_t{40}})
                ASSERT_EQ(fastScript(a, b, limit), want) << limit << "\nhost:\n" << a << "\ninline:\n" << b;
        }
    }
}

TEST(EditScript, NoLineInCommonDeletesAllThenInsertsAll) {
    std::string a, b, body;
    for (int i = 0; i < 50; ++i) {
        a += "a" + std::to_string(i) + "\n";
        b += "b" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 50; ++i) body += "-a" + std::to_string(i) + "\n";
    for (int i = 0; i < 50; ++i) body += "+b" + std::to_string(i) + "\n";
    EXPECT_EQ(fastScript(a, b, 0), plainScript(plainLines(a), plainLines(b)));
    EXPECT_EQ(diffReport("p", a, b), "--- system: p\n+++ yaml: p\n@@ -1,50 +1,50 @@\n" + body);
    // Of any lengths, and without a final line feed on either side.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        std::string x, y;
        for (int i = static_cast<int>(rng() % 30); i >= 0; --i) x += "x" + std::to_string(rng() % 9) + "\n";
        for (int i = static_cast<int>(rng() % 30); i >= 0; --i) y += "y" + std::to_string(rng() % 9) + "\n";
        if (rng() % 2) x.pop_back();
        if (rng() % 2) y.pop_back();
        ASSERT_EQ(fastScript(x, y, kFrontierKeepLimit), plainScript(plainLines(x), plainLines(y))) << x << "|" << y;
    }
}

TEST(InternLines, SameNumberExactlyForEqualLines) {
    std::mt19937 rng(99);
    // Lines that differ only past the first eight bytes, or only in the line feed.
    std::vector<std::string> pool = {"abcdefgh\n", "abcdefgi\n", "abcdefgh", "x\n", "x",
                                     "\n", "abcdefghijklmnop\n", "abcdefghijklmnoq\n"};
    for (int i = 0; i < 3000; ++i) pool.push_back("line " + std::to_string(i) + "\n");
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::string a, b;
    for (int i = 0; i < 5000; ++i) {
        std::string l = pool[pick(rng)];
        if (l.back() != '\n') l += "\n";
        (i % 2 ? a : b) += l;
    }
    a += "abcdefgh";  // the unterminated form only as a last line
    TextLines ta = splitLines(a), tb = splitLines(b);
    std::vector<uint32_t> ia, ib;
    internLines(ta, tb, ia, ib);
    // Inline lines: one number per distinct line, and distinct lines apart.
    std::map<std::string_view, uint32_t> inlineIds;
    std::map<uint32_t, std::string_view> inlineLines;
    for (size_t j = 0; j < ib.size(); ++j) {
        auto [it, fresh] = inlineIds.emplace(lineAt(tb, j), ib[j]);
        EXPECT_EQ(it->second, ib[j]) << it->first;
        auto [back, freshId] = inlineLines.emplace(ib[j], lineAt(tb, j));
        EXPECT_EQ(back->second, lineAt(tb, j)) << "one number for two lines";
    }
    // Host lines: the number of the equal inline line, or one that no inline line has.
    size_t shared = 0;
    for (size_t i = 0; i < ia.size(); ++i) {
        auto it = inlineIds.find(lineAt(ta, i));
        if (it != inlineIds.end()) {
            EXPECT_EQ(ia[i], it->second) << lineAt(ta, i);
            ++shared;
        } else {
            EXPECT_EQ(inlineLines.count(ia[i]), 0u) << lineAt(ta, i);
        }
    }
    EXPECT_GT(shared, 0u);
}

}  // namespace
}  // namespace brindle
