#include "yamltext/generic.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "yamltext/base64.h"
#include "yamltext/duplicate_keys.h"
#include "yamltext/node_decode.h"
#include "yamltext/resolve.h"

namespace brindle::yaml {

namespace {

void setString(Value& v, const std::string& text) {
    v.kind = ValueKind::String;
    v.text = text;
}

void setPlain(Value& v, const PlainValue& p, const std::string& text) {
    switch (p.kind) {
        case PlainKind::Null: v.kind = ValueKind::Null; break;
        case PlainKind::Bool: v.kind = ValueKind::Bool; v.boolean = p.boolean; break;
        case PlainKind::Int: v.kind = ValueKind::Int; v.integer = p.integer; break;
        case PlainKind::Uint: v.kind = ValueKind::Uint; v.unsignedInteger = p.unsignedInteger; break;
        case PlainKind::Float: v.kind = ValueKind::Float; v.floating = p.floating; break;
        case PlainKind::Timestamp: v.kind = ValueKind::Timestamp; v.timestamp = p.timestamp; break;
        case PlainKind::String: setString(v, text); break;
    }
}

// Applies a standard scalar tag (its name after "!!") to the scalar's text. False when the
// text cannot have that type.
bool applyTag(std::string_view tag, const Node& n, Value& v) {
    PlainValue p = resolvePlain(n.value);
    if (tag == "int") {
        if (p.kind != PlainKind::Int && p.kind != PlainKind::Uint) return false;
    } else if (tag == "float") {
        if (p.kind == PlainKind::Int) {
            p.floating = static_cast<double>(p.integer);
        } else if (p.kind == PlainKind::Uint) {
            p.floating = static_cast<double>(p.unsignedInteger);
        } else if (p.kind != PlainKind::Float) {
            return false;
        }
        p.kind = PlainKind::Float;
    } else if (tag == "bool") {
        if (p.kind != PlainKind::Bool) {
            if (!yesNoWord(n.value, p.boolean)) return false;
            p.kind = PlainKind::Bool;
        }
    } else if (tag == "null") {
        if (p.kind != PlainKind::Null) return false;
    } else if (tag == "timestamp") {
        if (p.kind != PlainKind::Timestamp) return false;
    } else {
        // !!str, and standard tags with no scalar meaning of their own
        p.kind = PlainKind::String;
    }
    setPlain(v, p, n.value);
    return true;
}

Status decodeScalar(Walk& w, const Node& n, Value& v) {
    if (n.tag.empty()) {
        if (n.style == ScalarStyle::Plain) {
            setPlain(v, resolvePlain(n.value), n.value);
        } else {
            setString(v, n.value);
        }
        return {};
    }
    std::string_view tag = n.tag;
    if (tag.substr(0, kStandardTagPrefix.size()) != kStandardTagPrefix) {
        // "!" and tags of other vocabularies: the tag is dropped and the text kept as written,
        // plain or not, since typing it would change what the author meant by it.
        setString(v, n.value);
        return {};
    }
    tag.remove_prefix(kStandardTagPrefix.size());
    if (tag == "binary") {
        v.kind = ValueKind::Binary;
        return decodeBase64(n.value, v.text);
    }
    if (!applyTag(tag, n, v)) {
        addIssue(w, n, format("cannot decode %s `%s` as a !!%s", shortTag(resolvePlain(n.value).kind),
                              sampleText(n.value), tag));
        setString(v, n.value);
    }
    return {};
}

// A !!binary key is written as a text when its bytes are UTF-8, so binary and string keys
// with the same bytes are one key.
ValueKind keyKind(ValueKind k) { return k == ValueKind::Binary ? ValueKind::String : k; }

// Keys of equal value are one key. Scalars compare by kind and value; collections and NaN
// never equal anything.
bool sameKey(const Value& a, const Value& b) {
    if (keyKind(a.kind) != keyKind(b.kind)) return false;
    switch (a.kind) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: return a.boolean == b.boolean;
        case ValueKind::Int: return a.integer == b.integer;
        case ValueKind::Uint: return a.unsignedInteger == b.unsignedInteger;
        case ValueKind::Float: return a.floating == b.floating;
        case ValueKind::Timestamp: {
            const Timestamp& x = a.timestamp;
            const Timestamp& y = b.timestamp;
            return x.year == y.year && x.month == y.month && x.day == y.day && x.hour == y.hour &&
                   x.minute == y.minute && x.second == y.second && x.nanos == y.nanos &&
                   x.offsetMinutes == y.offsetMinutes;
        }
        case ValueKind::String:
        case ValueKind::Binary: return textOf(a) == textOf(b);
        case ValueKind::Sequence:
        case ValueKind::Mapping: return false;
    }
    return false;
}

template <class T>
void appendRaw(std::string& out, const T& x) {
    char buf[sizeof(T)];
    std::memcpy(buf, &x, sizeof(T));
    out.append(buf, sizeof(T));
}

// A byte string equal for two keys exactly when sameKey holds; false for keys that equal
// nothing.
bool keyFingerprint(const Value& v, std::string& out) {
    out.assign(1, static_cast<char>('a' + static_cast<int>(keyKind(v.kind))));
    switch (v.kind) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: out.push_back(v.boolean ? '1' : '0'); return true;
        case ValueKind::Int: appendRaw(out, v.integer); return true;
        case ValueKind::Uint: appendRaw(out, v.unsignedInteger); return true;
        case ValueKind::Float: {
            if (std::isnan(v.floating)) return false;
            double d = v.floating == 0 ? 0.0 : v.floating;  // -0 and 0 are the same key
            appendRaw(out, d);
            return true;
        }
        case ValueKind::Timestamp: {
            const Timestamp& t = v.timestamp;
            for (int x : {t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos, t.offsetMinutes}) {
                appendRaw(out, x);
            }
            return true;
        }
        case ValueKind::String:
        case ValueKind::Binary: out.append(textOf(v)); return true;
        case ValueKind::Sequence:
        case ValueKind::Mapping: return false;
    }
    return false;
}

// Typed keys are one key when their values are equal (sameKey).
struct TypedKeys {
    using Key = Value;
    using Print = std::string;
    using Hash = std::hash<std::string>;
    static bool same(const Value& a, const Value& b) { return sameKey(a, b); }
    static bool print(const Value& k, std::string& out) { return keyFingerprint(k, out); }
};

// A collection being decoded. For a mapping, phase tells what the entry at `next` waits for.
enum class Phase { Key, KeyDone, ValueDone };

struct Frame {
    const Node* node = nullptr;
    bool viaAlias = false;
    Value* out = nullptr;
    size_t next = 0;
    Phase phase = Phase::Key;
    std::vector<MapEntry> entries;
    EarlierKeys<TypedKeys> keys;  // the keys decoded so far
};

// The place of an earlier key equal to the mapping's last key, or npos.
size_t findEarlierKey(Frame& f) {
    const auto& list = f.out->entries;
    return f.keys.find(list.size() - 1, [&list](size_t i) -> const Value& { return list[i].first; });
}

// Starts decoding n into v: a scalar at once, a collection as a new frame. Keys come here
// already stepped into (step false); everything else is stepped into here.
Status begin(Walk& w, std::vector<Frame>& stack, const Node* n, bool viaAlias, bool step, Value& v) {
    if (step) {
        if (Status err = stepInto(w, n, viaAlias); !err.ok()) return err;
    }
    switch (n->kind) {
        case NodeKind::Scalar:
        case NodeKind::Alias: return decodeScalar(w, *n, v);
        case NodeKind::Sequence:
            v.kind = ValueKind::Sequence;
            v.items.reserve(n->children.size());
            stack.emplace_back();
            stack.back().node = n;
            stack.back().viaAlias = viaAlias;
            stack.back().out = &v;
            break;
        case NodeKind::Mapping: {
            v.kind = ValueKind::Mapping;
            Frame f;
            f.node = n;
            f.viaAlias = viaAlias;
            f.out = &v;
            bool clean = false;
            if (Status err = mappingEntries(w, n, viaAlias, f.entries, clean); !err.ok()) return err;
            if (!clean) return {};  // repeated keys: reported, not decoded
            v.entries.reserve(f.entries.size());
            f.keys = EarlierKeys<TypedKeys>(f.entries.size());
            stack.push_back(std::move(f));
            break;
        }
    }
    // Aliases can nest copies deeper than any written tree; the limit holds for the copies too.
    if (stack.size() > static_cast<size_t>(kMaxNodeDepth)) {
        return Error{format("yaml: line %d: exceeded max depth of %d", n->line, kMaxNodeDepth), 0};
    }
    return {};
}

// Decodes the tree depth first with an explicit stack of frames, never recursing.
Status decodeTree(Walk& w, const Node* root, Value& out) {
    std::vector<Frame> stack;
    if (Status err = begin(w, stack, root, false, true, out); !err.ok()) return err;
    while (!stack.empty()) {
        Frame& f = stack.back();  // not used after a begin(), which may grow the stack
        if (f.node->kind == NodeKind::Sequence) {
            if (f.next == f.node->children.size()) {
                stack.pop_back();
                continue;
            }
            const Node* item = f.node->children[f.next++];
            if (Status err = begin(w, stack, item, f.viaAlias, true, f.out->items.emplace_back()); !err.ok()) return err;
            continue;
        }
        if (f.phase == Phase::Key) {
            if (f.next == f.entries.size()) {
                stack.pop_back();
                continue;
            }
            f.phase = Phase::KeyDone;
            const MapEntry e = f.entries[f.next];
            if (Status err = begin(w, stack, e.key, e.viaAlias, false, f.out->entries.emplace_back().first); !err.ok()) {
                return err;
            }
            continue;
        }
        if (f.phase == Phase::KeyDone) {
            const MapEntry e = f.entries[f.next];
            auto& list = f.out->entries;
            Value* dest;
            size_t earlier = findEarlierKey(f);
            if (earlier == std::string::npos) {
                dest = &list.back().second;
            } else if (e.merged) {
                // Keys written in the mapping, and earlier merged ones, win over a merged key.
                list.pop_back();
                ++f.next;
                f.phase = Phase::Key;
                continue;
            } else {
                // Keys that differ as written but are equal values: the later value wins.
                list.pop_back();
                dest = &list[earlier].second;
                *dest = Value{};
            }
            f.phase = Phase::ValueDone;
            if (Status err = begin(w, stack, e.value, e.viaAlias, true, *dest); !err.ok()) return err;
            continue;
        }
        ++f.next;
        f.phase = Phase::Key;
    }
    return {};
}

}  // namespace

Status decodeGeneric(const Document& doc, Value& out) {
    out = Value{};
    if (!doc.root) return {};
    Walk w;
    Status err = decodeTree(w, doc.root, out);
    if (err.ok()) err = walkResult(w);
    if (!err.ok()) out = Value{};
    return err;
}

}  // namespace brindle::yaml
