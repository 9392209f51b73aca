// The line differ: a shortest edit script between the host text and the inline text.
//
// Search: lines are first numbered (internLines), so the search compares integers. It is the
// greedy shortest-edit-script search over diagonals: pass d holds, for each diagonal
// k = x - y in -d..d (step 2), the furthest host index reachable with d edits, then follows
// equal lines from there; the first pass that reaches the end of both texts gives the
// script's length D. Each pass covers only the diagonals a path within both texts can be on,
// at most min(m, n) + 1 of them. Time is O(min(m, n, D) * D), so files differing in few
// lines take a linear pass, and so does a long file against a short text; against an empty
// text, or one with no line in common, the script is written without any search.
//
// Memory: pass d has d + 1 values. Passes are kept whole until kFrontierKeepLimit values in
// all (4 Mi values, 16 MiB at 32 bits); after that only checkpoints are kept, 2 * sqrt(d)
// passes apart, about d^1.5 / 3 values. The backward walk that reads the path off the
// frontiers recomputes a pass that was not kept from the checkpoint below it, and only the
// cone of diagonals the walk can still reach, so each stretch is recomputed once.
//
// Report: hunks with three lines of context, joined when at most six lines apart.
#include "compare/diff.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace brindle {

TextLines splitLines(std::string_view text) {
    TextLines t;
    t.text = text;
    // Count first so the offsets are allocated once: for large files a growing vector would
    // briefly hold twice the memory.
    size_t count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        ++count;
        p = nl ? static_cast<const char*>(nl) + 1 : end;
    }
    t.starts.reserve(count + 1);
    p = text.data();
    while (p < end) {
        t.starts.push_back(static_cast<size_t>(p - text.data()));
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        p = nl ? static_cast<const char*>(nl) + 1 : end;
    }
    t.starts.push_back(text.size());
    return t;
}

namespace {

inline uint64_t mix(uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

// Eight bytes at a time: hashing every line of two large files is a large part of the cost.
uint64_t hashLine(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ (n * 0xff51afd7ed558ccdULL);
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0x94d049bb133111ebULL;
        h ^= h >> 31;
    }
    return mix(h);
}

}  // namespace

void internLines(const TextLines& a, const TextLines& b, std::vector<uint32_t>& idsA,
                 std::vector<uint32_t>& idsB) {
    // The search only ever compares a host line with an inline line, so only the inline lines
    // go into the table, which halves it: an inline line's number is the index of its first
    // occurrence; a host line takes the number of the equal inline line, or n + i when there
    // is none. Line counts that would overflow 32 bits need far more memory for the offsets
    // alone than a host has.
    const size_t m = lineCount(a);
    const size_t n = lineCount(b);
    const size_t total = m + n;
    idsA.resize(m);
    idsB.resize(n);
    size_t cap = 16;
    while (cap < n + n / 4 + 1) cap <<= 1;
    const size_t mask = cap - 1;
    // A slot holds the upper half of the hash and the first occurrence's index plus one.
    std::vector<uint64_t> table(cap, 0);

    // Inline lines first, then host lines.
    auto lineOf = [&](size_t g) { return g < n ? lineAt(b, g) : lineAt(a, g - n); };
    // Hashes are computed a few lines ahead so the table slot can be fetched before it is
    // needed: on large texts nearly every probe is a cache miss otherwise.
    constexpr size_t kAhead = 16;
    uint64_t ring[kAhead];
    for (size_t g = 0; g < kAhead && g < total; ++g) {
        ring[g] = hashLine(lineOf(g));
        __builtin_prefetch(&table[ring[g] & mask]);
    }
    for (size_t g = 0; g < total; ++g) {
        const uint64_t h = ring[g % kAhead];
        if (g + kAhead < total) {
            uint64_t next = hashLine(lineOf(g + kAhead));
            ring[g % kAhead] = next;
            __builtin_prefetch(&table[next & mask]);
        }
        const std::string_view line = lineOf(g);
        const uint64_t tag = h >> 32;
        size_t i = h & mask;
        uint32_t id;
        for (;;) {
            const uint64_t slot = table[i];
            if (slot == 0) {
                if (g < n) table[i] = (tag << 32) | static_cast<uint64_t>(g + 1);
                id = static_cast<uint32_t>(g);  // for a host line: n + its index
                break;
            }
            if ((slot >> 32) == tag) {
                const size_t rep = static_cast<uint32_t>(slot) - 1;
                if (lineAt(b, rep) == line) {
                    id = static_cast<uint32_t>(rep);
                    break;
                }
            }
            i = (i + 1) & mask;
        }
        if (g < n) idsB[g] = id;
        else idsA[g - n] = id;
    }
}

namespace {

// The search keeps, for pass d, the furthest host index reached on each diagonal
// k = -d, -d+2, ..., d, stored compactly at index (k + d) / 2. Pass d reads only pass d-1,
// so any kept pass is enough to recompute the ones after it.
template <class C>
struct Search {
    const uint32_t* a;
    C m;
    const uint32_t* b;
    C n;
};

// Follows equal lines along a diagonal from (x, y); returns the host index where they end.
template <class C>
inline C snake(const Search<C>& s, C x, C y) {
    while (x < s.m && y < s.n && s.a[x] == s.b[y]) {
        ++x;
        ++y;
    }
    return x;
}

// Computes pass d at compact indices lo..hi into cur[0..hi-lo], from pass d-1 whose values at
// indices prevLo.. are in prev (unused for d = 0). Where the choice between a step down
// (insertion) and a step right (deletion) is even, the deletion wins. Returns true when the
// pass reaches the end of both texts; cur is then partly filled.
template <class C>
bool runPass(const Search<C>& s, const C* prev, C prevLo, C d, C* cur, C lo, C hi) {
    if (d == 0) {
        cur[0] = snake(s, C{0}, C{0});
        return cur[0] == s.m && cur[0] == s.n;
    }
    C i = lo;
    if (i == 0) {  // k = -d: only a step down reaches it
        const C x = snake(s, prev[0 - prevLo], prev[0 - prevLo] + d);
        cur[0] = x;
        if (x == s.m && x + d == s.n) return true;
        ++i;
    }
    // The interior, where nearly all of the work is.
    const C last = std::min<C>(hi, d - 1);
    for (; i <= last; ++i) {
        const C left = prev[i - 1 - prevLo];
        const C right = prev[i - prevLo];
        C x = left < right ? right : left + 1;
        C y = x - (2 * i - d);
        x = snake(s, x, y);
        cur[i - lo] = x;
        if (x == s.m && x - (2 * i - d) == s.n) return true;
    }
    if (i == d && i <= hi) {  // k = d: only a step right reaches it
        const C x0 = prev[d - 1 - prevLo] + 1;
        const C x = snake(s, x0, x0 - d);
        cur[d - lo] = x;
        if (x == s.m && x - d == s.n) return true;
    }
    return false;
}

// The band of pass d that can matter: diagonal k = 2i - d at compact index i holds a point
// reached with (d + k) / 2 deletions and (d - k) / 2 insertions at least, so below index
// d - n it would have more insertions than the inline text has lines, above m more
// deletions than the host text has. Pass d's value at index i depends only on pass d-1's
// at i - 1 and i, both inside that pass's band when i is inside this one's, so leaving out
// the rest changes no value the search or the walk reads. With one short text, each pass
// is then as narrow as that text is long.
template <class C>
inline C bandLo(const Search<C>& s, C d) { return std::max<C>(0, d - s.n); }
template <class C>
inline C bandHi(const Search<C>& s, C d) { return std::min<C>(d, s.m); }

// Spacing of checkpoints once passes are no longer all kept: twice the square root of the
// pass number. Checkpoints then hold about d^1.5 / 3 values, and recomputing between two of
// them costs about the square of the spacing, since only what the walk can reach is redone.
template <class C>
C checkpointGap(C d) {
    long long g = 1;
    while ((g + 1) * (g + 1) <= static_cast<long long>(d)) ++g;
    return static_cast<C>(2 * g);
}

// A pass's frontier as the walk reads it: the value at compact index i is base[i - lo].
template <class C>
struct PassView {
    const C* base;
    C lo;
};

template <class C>
std::vector<EditOp> searchScript(const Search<C>& s, size_t keepLimit) {
    // Forward search, pass by pass until one reaches the end of both texts; it always does by
    // pass m + n. kept[d] holds pass d's frontier, or nothing when it was not kept.
    std::vector<std::vector<C>> kept;
    std::vector<C> keptLo;  // the band's first index of each kept pass
    std::vector<C> prev;
    std::vector<C> cur;
    C prevLo = 0;
    size_t keptValues = 0;
    bool sparse = false;
    C lastKept = 0;
    C d = 0;
    for (;; ++d) {
        const C lo = bandLo(s, d), hi = bandHi(s, d);
        cur.resize(static_cast<size_t>(hi - lo) + 1);
        if (runPass(s, prev.data(), prevLo, d, cur.data(), lo, hi)) break;
        const size_t values = static_cast<size_t>(hi - lo) + 1;
        bool keep;
        if (d == 0) {
            keep = true;
        } else if (!sparse && keptValues + values <= keepLimit) {
            keep = true;
        } else {
            sparse = true;
            keep = d - lastKept >= checkpointGap(d);
        }
        kept.emplace_back();
        keptLo.push_back(lo);
        if (keep) {
            kept.back() = cur;
            keptValues += values;
            lastKept = d;
        }
        prev.swap(cur);
        prevLo = lo;
    }
    const C lastPass = d;
    prev = {};
    cur = {};

    // A pass that was not kept is recomputed from the kept pass below it, together with the
    // passes between. The walk moves one diagonal per pass at most, so from a point on
    // diagonal k after pass p, pass q can only be read within k +- (p + 1 - q): only that cone
    // is recomputed. The walk goes downwards, so each stretch is computed once.
    std::vector<std::vector<C>> cone;
    std::vector<C> coneLo;
    C coneFirst = 1;
    C coneLast = 0;
    auto passView = [&](C p, C k) -> PassView<C> {
        if (!kept[p].empty()) return {kept[p].data(), keptLo[p]};
        if (p < coneFirst || p > coneLast) {
            C c = p - 1;
            while (kept[c].empty()) --c;
            coneFirst = c + 1;
            coneLast = p;
            cone.assign(static_cast<size_t>(p - c), {});
            coneLo.assign(static_cast<size_t>(p - c), 0);
            const C* from = kept[c].data();
            C fromLo = keptLo[c];
            for (C q = c + 1; q <= p; ++q) {
                const C r = p + 1 - q;
                // k - r + q is even: k has the parity of p + 1.
                const C lo = std::max<C>(bandLo(s, q), (k - r + q) / 2);
                const C hi = std::min<C>(bandHi(s, q), (k + r + q) / 2);
                std::vector<C>& v = cone[q - coneFirst];
                v.resize(static_cast<size_t>(hi - lo) + 1);
                runPass(s, from, fromLo, q, v.data(), lo, hi);
                coneLo[q - coneFirst] = lo;
                from = v.data();
                fromLo = lo;
            }
        }
        return {cone[p - coneFirst].data(), coneLo[p - coneFirst]};
    };

    // Backward walk from the end: at each pass, the choice the forward search made there
    // (read from the frontier of the pass before) names the diagonal the path came from.
    struct Point {
        C x;
        C y;
    };
    std::vector<Point> points;  // one per pass, latest pass first
    C x = s.m;
    C y = s.n;
    d = lastPass;
    while (x > 0 && y > 0 && d > 0) {
        points.push_back({x, y});
        const PassView<C> v = passView(d - 1, x - y);
        auto at = [&](C j) { return v.base[j - v.lo]; };
        const C i = (x - y + d) / 2;
        const C from = i == 0 ? 0 : i == d ? d - 1 : (at(i - 1) < at(i) ? i : i - 1);
        x = at(from);
        y = x - (2 * from - (d - 1));
        --d;
    }
    if (x >= 0 && y >= 0) points.push_back({x, y});

    // Operations: from each point to the next, at most one deletion or one insertion to reach
    // the next point's diagonal, then equal lines up to it.
    std::vector<EditOp> ops;
    C cx = 0;
    C cy = 0;
    for (auto it = points.rbegin(); it != points.rend(); ++it) {
        const C dk = (it->x - it->y) - (cx - cy);
        if (dk > 0) {
            ops.push_back({false, size_t(cx), size_t(cx + dk), size_t(cy), size_t(cy)});
            cx += dk;
        } else if (dk < 0) {
            ops.push_back({true, size_t(cx), size_t(cx), size_t(cy), size_t(cy - dk)});
            cy -= dk;
        }
        cy += it->x - cx;
        cx = it->x;
        if (cx >= s.m && cy >= s.n) break;
    }
    return ops;
}

void appendRange(std::string& out, size_t start, size_t count) {
    if (count == 0) {
        out.append("0,0");
        return;
    }
    out.append(std::to_string(start));
    if (count != 1) out.append(",").append(std::to_string(count));
}

void appendBodyLine(std::string& out, char mark, std::string_view line) {
    out.push_back(mark);
    out.append(line);
    if (line.empty() || line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::vector<EditOp> editScript(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                               size_t keepLimit) {
    // Against an empty text every path is all deletions or all insertions: no search needed,
    // which matters since it would take (m + n)^2 / 2 steps.
    if (a.empty() && b.empty()) return {};
    if (a.empty()) return {EditOp{true, 0, 0, 0, b.size()}};
    if (b.empty()) return {EditOp{false, 0, a.size(), 0, 0}};
    // With no line in common no pass follows an equal line, so each choice falls the same
    // way: the walk back takes every insertion last, after all the deletions. The search
    // would take (m + n)^2 / 2 steps to find it.
    uint32_t top = 0;
    for (uint32_t id : b) top = std::max(top, id);
    std::vector<bool> inInline(static_cast<size_t>(top) + 1);
    for (uint32_t id : b) inInline[id] = true;
    if (std::none_of(a.begin(), a.end(), [&](uint32_t id) { return id <= top && inInline[id]; })) {
        std::vector<EditOp> ops{EditOp{false, 0, a.size(), 0, 0}};
        ops.reserve(b.size() + 1);
        for (size_t j = 0; j < b.size(); ++j) ops.push_back(EditOp{true, a.size(), a.size(), j, j + 1});
        return ops;
    }
    // Frontier values stay below m + n + 2; 32 bits halve the memory of the kept frontiers.
    if (a.size() + b.size() + 2 < size_t{INT32_MAX}) {
        Search<int32_t> s{a.data(), int32_t(a.size()), b.data(), int32_t(b.size())};
        return searchScript(s, keepLimit);
    }
    Search<int64_t> s{a.data(), int64_t(a.size()), b.data(), int64_t(b.size())};
    return searchScript(s, keepLimit);
}

void appendHunks(std::string& out, const TextLines& host, const TextLines& inl,
                 const std::vector<EditOp>& ops) {
    const size_t m = lineCount(host);
    std::string body;
    bool open = false;
    size_t last = 0;       // host index just after the latest operation
    size_t first = 0;      // host index of the open hunk's first line
    size_t hostCount = 0;  // context and deleted lines of the open hunk
    size_t inlCount = 0;   // context and inserted lines of the open hunk
    long long shift = 0;   // inserted minus deleted lines of the closed hunks

    auto context = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) appendBodyLine(body, ' ', lineAt(host, i));
        if (to > from) {
            hostCount += to - from;
            inlCount += to - from;
        }
    };
    auto close = [&]() {
        context(last, std::min(last + 3, m));
        const size_t hostStart = first + 1;
        out.append("@@ -");
        appendRange(out, hostStart, hostCount);
        out.append(" +");
        appendRange(out, size_t(static_cast<long long>(hostStart) + shift), inlCount);
        out.append(" @@\n");
        out.append(body);
        shift += static_cast<long long>(inlCount) - static_cast<long long>(hostCount);
        body.clear();
        open = false;
    };

    for (const EditOp& op : ops) {
        const size_t s = op.hostBegin;
        if (open && s == last) {
            // continues the open hunk
        } else if (open && s <= last + 6) {
            context(last, s);
        } else {
            if (open) close();
            open = true;
            first = s >= 3 ? s - 3 : 0;
            hostCount = 0;
            inlCount = 0;
            context(first, s);
        }
        if (op.insert) {
            for (size_t j = op.inlineBegin; j < op.inlineEnd; ++j)
                appendBodyLine(body, '+', lineAt(inl, j));
            inlCount += op.inlineEnd - op.inlineBegin;
            last = s;
        } else {
            for (size_t i = op.hostBegin; i < op.hostEnd; ++i)
                appendBodyLine(body, '-', lineAt(host, i));
            hostCount += op.hostEnd - op.hostBegin;
            last = op.hostEnd;
        }
    }
    if (open) close();
}

std::string diffReport(std::string_view path, std::string_view hostText,
                       std::string_view inlineText) {
    // Equal texts are the common case and need no lines at all.
    if (hostText == inlineText) return {};
    const TextLines host = splitLines(hostText);
    const TextLines inl = splitLines(inlineText);
    std::vector<EditOp> ops;
    {
        std::vector<uint32_t> idsHost;
        std::vector<uint32_t> idsInline;
        internLines(host, inl, idsHost, idsInline);
        ops = editScript(idsHost, idsInline);
    }
    if (ops.empty()) return {};
    std::string out;
    out.append("--- system: ").append(path).append("\n");
    out.append("+++ yaml: ").append(path).append("\n");
    appendHunks(out, host, inl, ops);
    return out;
}

}  // namespace brindle
