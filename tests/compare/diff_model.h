// A plain model of the line differ, for tests and the fuzz target to check the fast one
// against: the edit script step by step with a whole frontier copy per pass, and the report
// rendered from a line-by-line alignment.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "compare/diff.h"

namespace brindle::diff_model {

// The lines of text, each with its line feed; an unterminated tail is a line.
inline std::vector<std::string> plainLines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        cur.push_back(c);
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Bytes of frontier copies plainScript keeps for texts of m and n lines, at most.
inline size_t plainScriptMemory(size_t m, size_t n) {
    return (m + n + 1) * (2 * (m + n + 1) + 1) * sizeof(long);
}

inline std::vector<EditOp> plainScript(const std::vector<std::string>& A,
                                       const std::vector<std::string>& B) {
    const long M = static_cast<long>(A.size());
    const long N = static_cast<long>(B.size());
    if (M == 0 && N == 0) return {};
    const long off = M + N + 1;
    std::vector<long> V(static_cast<size_t>(2 * off + 1), 0);
    std::vector<std::vector<long>> saved;
    for (long d = 0;; ++d) {
        bool done = false;
        for (long k = -d; k <= d; k += 2) {
            long x;
            if (k == -d || (k != d && V[off + k - 1] < V[off + k + 1])) x = V[off + k + 1];
            else x = V[off + k - 1] + 1;
            long y = x - k;
            while (x < M && y < N && A[x] == B[y]) ++x, ++y;
            V[off + k] = x;
            if (x == M && y == N) {
                done = true;
                break;
            }
        }
        saved.push_back(V);
        if (done) break;
    }
    struct P {
        bool has = false;
        long x = 0, y = 0;
    };
    std::vector<P> pts(saved.size());
    long d = static_cast<long>(saved.size()) - 1, x = M, y = N;
    while (x > 0 && y > 0 && d > 0) {
        pts[d] = {true, x, y};
        const std::vector<long>& v = saved[d];
        long k = x - y;
        long kp = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? k + 1 : k - 1;
        x = v[off + kp];
        y = x - kp;
        --d;
    }
    if (x >= 0 && y >= 0) pts[d] = {true, x, y};

    std::vector<EditOp> ops;
    x = y = 0;
    for (const P& p : pts) {
        if (!p.has) continue;
        long begin = x;
        while (p.x - p.y > x - y) ++x;
        if (x > begin) ops.push_back({false, size_t(begin), size_t(x), size_t(y), size_t(y)});
        begin = y;
        while (p.x - p.y < x - y) ++y;
        if (y > begin) ops.push_back({true, size_t(x), size_t(x), size_t(begin), size_t(y)});
        while (x < p.x) ++x, ++y;
        if (x >= M && y >= N) break;
    }
    return ops;
}

// The whole report, rendered from the alignment of the two texts row by row: a change is a
// run of rows that are not context, changes with at most six context rows between them share
// a hunk, and each hunk has up to three context rows on either side.
inline std::string plainReport(const std::string& path, const std::string& host,
                               const std::string& inl) {
    const std::vector<std::string> A = plainLines(host), B = plainLines(inl);
    const std::vector<EditOp> ops = plainScript(A, B);
    if (ops.empty()) return {};
    struct Row {
        char mark;
        const std::string* line;
    };
    std::vector<Row> rows;
    size_t x = 0, y = 0;
    for (const EditOp& op : ops) {
        for (; x < op.hostBegin; ++x, ++y) rows.push_back({' ', &A[x]});
        for (; x < op.hostEnd; ++x) rows.push_back({'-', &A[x]});
        for (; y < op.inlineEnd; ++y) rows.push_back({'+', &B[y]});
    }
    for (; x < A.size(); ++x, ++y) rows.push_back({' ', &A[x]});

    std::string out = "--- system: " + path + "\n+++ yaml: " + path + "\n";
    auto range = [](size_t start, size_t count) {
        if (count == 0) return std::string("0,0");
        return std::to_string(start) + (count == 1 ? "" : "," + std::to_string(count));
    };
    size_t hostLine = 0;  // host lines in the rows before r
    long shift = 0;       // inserted minus deleted lines of the finished hunks
    size_t r = 0;
    while (r < rows.size()) {
        size_t change = r;
        while (change < rows.size() && rows[change].mark == ' ') ++change;
        if (change == rows.size()) break;
        size_t begin = change >= r + 3 ? change - 3 : r;
        // r may stand just after an earlier hunk's trailing context: rows between are context.
        for (size_t i = r; i < begin; ++i) ++hostLine;
        size_t end = change;  // one past the last change row of the hunk
        for (;;) {
            while (end < rows.size() && rows[end].mark != ' ') ++end;
            size_t next = end;
            while (next < rows.size() && rows[next].mark == ' ') ++next;
            if (next == rows.size() || next - end > 6) break;
            end = next;
        }
        size_t stop = std::min(end + 3, rows.size());
        size_t hostCount = 0, inlCount = 0;
        std::string body;
        for (size_t i = begin; i < stop; ++i) {
            const Row& row = rows[i];
            if (row.mark != '+') ++hostCount;
            if (row.mark != '-') ++inlCount;
            body += row.mark;
            body += *row.line;
            if (row.line->empty() || row.line->back() != '\n')
                body += "\n\\ No newline at end of file\n";
        }
        const size_t hostStart = hostLine + 1;
        out += "@@ -" + range(hostStart, hostCount) + " +" +
               range(size_t(long(hostStart) + shift), inlCount) + " @@\n" + body;
        shift += long(inlCount) - long(hostCount);
        hostLine += hostCount;
        r = stop;
    }
    return out;
}

}  // namespace brindle::diff_model
