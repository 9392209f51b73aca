#include "yamltext/node_decode.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "platform/log.h"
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
    NodeKind kind;
    std::string_view text;
    bool operator==(const KeyRef&) const = default;
};

struct KeyRefHash {
    size_t operator()(const KeyRef& k) const {
        return std::hash<std::string_view>{}(k.text) ^ static_cast<size_t>(k.kind);
    }
};

// Reports each key of m that repeats an earlier one (same node kind, same text), in
// written order; true when there is none. Small mappings are scanned directly, large ones
// through a hash so a mapping of many keys stays linear.
bool checkDuplicates(Walk& w, const Node& m) {
    const auto& c = m.children;
    size_t pairs = c.size() / 2;
    bool clean = true;
    if (pairs <= 16) {
        for (size_t i = 1; i < pairs; ++i) {
            const Node& ki = *c[2 * i];
            if (!comparableKey(ki)) continue;
            for (size_t j = 0; j < i; ++j) {
                const Node& kj = *c[2 * j];
                if (kj.kind == ki.kind && kj.value == ki.value) {
                    reportDuplicate(w, ki, kj);
                    clean = false;
                    break;
                }
            }
        }
        return clean;
    }
    std::unordered_map<KeyRef, const Node*, KeyRefHash> first;
    first.reserve(pairs);
    for (size_t i = 0; i < pairs; ++i) {
        const Node& ki = *c[2 * i];
        if (!comparableKey(ki)) continue;
        auto [it, inserted] = first.emplace(KeyRef{ki.kind, ki.value}, &ki);
        if (!inserted) {
            reportDuplicate(w, ki, *it->second);
            clean = false;
        }
    }
    return clean;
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

bool reportDuplicateKeys(Walk& w, const Node& m) { return checkDuplicates(w, m); }

Status stepInto(Walk& w, const Node*& n, bool& viaAlias) {
    if (Status err = countStep(w, viaAlias); !err.ok()) return err;
    if (n->kind == NodeKind::Alias) {
        viaAlias = true;
        n = n->target;
        if (Status err = countStep(w, true); !err.ok()) return err;
    }
    return {};
}

Status mappingEntries(Walk& w, const Node* m, bool viaAlias, std::vector<MapEntry>& out,
                      bool& clean) {
    out.clear();
    out.reserve(m->children.size() / 2);
    clean = checkDuplicates(w, *m);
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
            if (!checkDuplicates(w, *n)) continue;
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
    const std::string& v = n.value;
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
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

bool yesNoWord(std::string_view v, bool& out) {
    if (v == "y" || v == "Y" || v == "yes" || v == "Yes" || v == "YES" || v == "on" || v == "On" ||
        v == "ON") {
        out = true;
        return true;
    }
    if (v == "n" || v == "N" || v == "no" || v == "No" || v == "NO" || v == "off" || v == "Off" ||
        v == "OFF") {
        out = false;
        return true;
    }
    return false;
}

bool decodeBase64(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int held = 0;  // characters of the current group of four
    int padding = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z') {
            v = ch - 'A';
        } else if (ch >= 'a' && ch <= 'z') {
            v = ch - 'a' + 26;
        } else if (ch >= '0' && ch <= '9') {
            v = ch - '0' + 52;
        } else if (ch == '+') {
            v = 62;
        } else if (ch == '/') {
            v = 63;
        } else if (ch == '=') {
            ++padding;
            continue;
        } else if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
            continue;
        } else {
            return false;
        }
        if (padding) return false;  // data after padding
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++held == 4) {
            out.push_back(static_cast<char>(acc >> 16));
            out.push_back(static_cast<char>(acc >> 8));
            out.push_back(static_cast<char>(acc));
            acc = 0;
            held = 0;
        }
    }
    switch (held) {
        case 0: return padding == 0;
        case 2:
            if (padding != 2) return false;
            out.push_back(static_cast<char>(acc >> 4));
            return true;
        case 3:
            if (padding != 1) return false;
            out.push_back(static_cast<char>(acc >> 10));
            out.push_back(static_cast<char>(acc >> 2));
            return true;
        default: return false;
    }
}

}  // namespace brindle::yaml
