#include "yamltext/node_decode.h"

#include <algorithm>
#include <functional>

#include "platform/log.h"
#include "yamltext/duplicate_keys.h"
#include "yamltext/resolve.h"

namespace brindle::yaml {

namespace {

// The share of alias steps allowed: generous for small documents, shrinking for large
// ones, so that a few kilobytes cannot expand into gigabytes while ordinary reuse of
// anchors stays fine.
double allowedAliasRatio(long long steps) {
    if (steps <= 400000) return 0.99;
    if (steps >= 4000000) return 0.10;
    return 0.99 - 0.89 * static_cast<double>(steps - 400000) / 3600000.0;
}

Status countStep(Walk& w, bool viaAlias) {
    ++w.steps;
    if (viaAlias) ++w.aliasSteps;
    if (w.aliasSteps > 100 && w.steps > 1000 &&
        static_cast<double>(w.aliasSteps) / static_cast<double>(w.steps) > allowedAliasRatio(w.steps)) {
        return Error{"yaml: document contains excessive aliasing", 0};
    }
    return {};
}

bool isMergeKey(const Node& k) {
    return k.kind == NodeKind::Scalar &&
           ((k.tag.empty() && k.style == ScalarStyle::Plain && k.value == "<<") || hasTag(k, "merge"));
}

// Only scalars and aliases have a written text to compare; collection keys never clash.
bool comparableKey(const Node& k) { return k.kind == NodeKind::Scalar || k.kind == NodeKind::Alias; }

void reportDuplicate(Walk& w, const Node& later, const Node& earlier) {
    addIssue(w, later, format("mapping key %#v already defined at line %d", later.value, earlier.line));
}

struct KeyRef {
    NodeKind kind = NodeKind::Scalar;
    std::string_view text;
    bool operator==(const KeyRef&) const = default;
};

struct KeyRefHash {
    size_t operator()(const KeyRef& k) const {
        return std::hash<std::string_view>{}(k.text) ^ static_cast<size_t>(k.kind);
    }
};

// Written keys are one key when they are of the same node kind and have the same text.
struct WrittenKeys {
    using Key = Node;
    using Print = KeyRef;
    using Hash = KeyRefHash;
    static bool same(const Node& a, const Node& b) {
        return comparableKey(a) && a.kind == b.kind && a.value == b.value;
    }
    static bool print(const Node& k, KeyRef& out) {
        if (!comparableKey(k)) return false;
        out = {k.kind, k.value};
        return true;
    }
};

// Reports each key of m that repeats an earlier one, in written order; true when it
// reported any.
bool reportedDuplicates(Walk& w, const Node& m) {
    const auto& c = m.children;
    const size_t pairs = c.size() / 2;
    EarlierKeys<WrittenKeys> keys(pairs);
    auto keyAt = [&c](size_t i) -> const Node& { return *c[2 * i]; };
    bool reported = false;
    for (size_t i = 0; i < pairs; ++i) {
        size_t earlier = keys.find(i, keyAt);
        if (earlier != keys.npos) {
            reportDuplicate(w, keyAt(i), keyAt(earlier));
            reported = true;
        }
    }
    return reported;
}

// A merge value still to expand: the value of a "<<" key, or one item of a sequence of them.
struct MergeSource {
    const Node* node;
    bool viaAlias;
    bool inSequence;
};

// Appends m's own entries to out and its merge values to pending, the first one on top.
Status addOwnEntries(Walk& w, const Node* m, bool viaAlias, bool merged, std::vector<MapEntry>& out,
                     std::vector<MergeSource>& pending) {
    const auto& c = m->children;
    size_t firstMerge = pending.size();
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
        const Node* key = c[i];
        bool keyVia = viaAlias;
        if (Status err = stepInto(w, key, keyVia); !err.ok()) return err;
        if (isMergeKey(*key)) {
            pending.push_back({c[i + 1], viaAlias, false});
        } else {
            out.push_back({key, c[i + 1], viaAlias, merged});
        }
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstMerge), pending.end());
    return {};
}

}  // namespace

bool reportedDuplicateKeys(Walk& w, const Node& m) { return reportedDuplicates(w, m); }

Status stepInto(Walk& w, const Node*& n, bool& viaAlias) {
    if (Status err = countStep(w, viaAlias); !err.ok()) return err;
    if (n->kind == NodeKind::Alias) {
        viaAlias = true;
        n = n->target;
        if (Status err = countStep(w, true); !err.ok()) return err;
    }
    return {};
}

Status countSteps(Walk& w, long long count) {
    for (long long i = 0; i < count; ++i) {
        if (Status err = countStep(w, false); !err.ok()) return err;
    }
    return {};
}

Status mappingEntries(Walk& w, const Node* m, bool viaAlias, std::vector<MapEntry>& out,
                      bool& clean) {
    out.clear();
    out.reserve(m->children.size() / 2);
    clean = !reportedDuplicates(w, *m);
    if (!clean) return {};
    std::vector<MergeSource> pending;
    if (Status err = addOwnEntries(w, m, viaAlias, false, out, pending); !err.ok()) return err;
    // Depth first: a merged mapping's own keys, then what it merges itself, before the
    // next merge source; entries that come later lose to earlier ones with the same key.
    while (!pending.empty()) {
        MergeSource s = pending.back();
        pending.pop_back();
        const Node* n = s.node;
        bool via = s.viaAlias;
        if (Status err = stepInto(w, n, via); !err.ok()) return err;
        if (n->kind == NodeKind::Mapping) {
            if (reportedDuplicates(w, *n)) continue;
            if (Status err = addOwnEntries(w, n, via, true, out, pending); !err.ok()) return err;
        } else if (n->kind == NodeKind::Sequence && !s.inSequence) {
            for (size_t i = n->children.size(); i-- > 0;) pending.push_back({n->children[i], via, true});
        } else if (!s.inSequence && isNullScalar(*n)) {
            // "<<: ~" merges nothing
        } else {
            addIssue(w, *n, "merge value must be a mapping or a sequence of mappings, not " + kindTag(*n));
        }
    }
    return {};
}

bool isNullScalar(const Node& n) {
    if (n.kind != NodeKind::Scalar) return false;
    if (hasTag(n, "null")) return true;
    if (!n.tag.empty() || n.style != ScalarStyle::Plain) return false;
    return isNullWord(n.value);
}

std::string kindTag(const Node& written) {
    const Node& n = written.kind == NodeKind::Alias && written.target ? *written.target : written;
    switch (n.kind) {
        case NodeKind::Sequence: return "!!seq";
        case NodeKind::Mapping: return "!!map";
        case NodeKind::Alias: return "!!str";
        case NodeKind::Scalar: break;
    }
    if (n.tag.empty()) return n.style == ScalarStyle::Plain ? shortTag(resolvePlain(n.value).kind) : "!!str";
    if (n.tag == "!") return "!!str";
    std::string_view tag = n.tag;
    if (tag.substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix) {
        return "!!" + std::string(tag.substr(kStandardTagPrefix.size()));
    }
    return n.tag;
}

void addIssue(Walk& w, const Node& n, std::string text) {
    w.issues.push_back({n.line, n.column, format("line %d: ", n.line) + text});
}

void addTypeError(Walk& w, const Node& n, std::string_view target) {
    std::string text = "cannot unmarshal " + kindTag(n);
    if (n.kind == NodeKind::Scalar) {
        text.append(" `").append(sampleText(n.value)).append("`");
    }
    text.append(" into ").append(target);
    addIssue(w, n, std::move(text));
}

Status walkResult(Walk& w) {
    if (w.issues.empty()) return {};
    // Aliases and merges visit nodes out of written order; report them as written.
    std::stable_sort(w.issues.begin(), w.issues.end(), [](const WalkIssue& a, const WalkIssue& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    std::string text = "yaml: unmarshal errors:";
    for (const WalkIssue& i : w.issues) text.append("\n  ").append(i.text);
    return Error{std::move(text), 0};
}

std::string sampleText(std::string_view text) {
    // Long texts are cut so that a whole file's contents never lands in a message.
    if (text.size() > 10) return std::string(text.substr(0, 7)) + "...";
    return std::string(text);
}

}  // namespace brindle::yaml
