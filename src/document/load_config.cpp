#include "document/load_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/contents.h"
#include "document/fields.h"
#include "platform/fs.h"
#include "platform/read_stream.h"
#include "platform/sys.h"
#include "yamltext/base64.h"
#include "yamltext/literal_skim.h"
#include "yamltext/node.h"
#include "yamltext/node_decode.h"
#include "yamltext/read_document.h"
#include "yamltext/reader.h"
#include "yamltext/resolve.h"

namespace brindle {

namespace {

using yaml::MapEntry;
using yaml::Node;
using yaml::NodeKind;

// File entries the parse took (yaml::ItemTaker) and decoded as each closed, for one files
// list: the walk takes them from here where kTakenItem stands in the list.
struct TakenFiles {
    std::vector<FileEntry> entries;
    std::vector<uint16_t> steps;  // each entry's decode steps, counted again when it is reached
    struct Outcome {
        std::vector<yaml::WalkIssue> issues;
        Status fatal;
    };
    std::map<size_t, Outcome> outcomes;  // the entries whose decode reported anything
    size_t next = 0;                     // the next entry the walk reaches
};
using TakenLists = std::unordered_map<const Node*, TakenFiles>;

// One decode of a node tree into the record. Type errors go to walk.issues and decoding
// goes on; fatal stops it at once.
struct Loader {
    yaml::Walk walk;
    Status fatal;
    // The document file, when literal blocks were left in it: contents point into it.
    std::shared_ptr<const DocumentFile> file;
    TakenLists* taken = nullptr;
};

// Every decode operation below takes a node as written (possibly an alias), steps into it
// and returns false only when decoding must stop.

const Node* enter(Loader& l, const Node* n, bool& viaAlias) {
    if (Status err = yaml::stepInto(l.walk, n, viaAlias); !err.ok()) {
        l.fatal = std::move(err);
        return nullptr;
    }
    return n;
}

// Reports that node n does not fit a field of the named type. A mapping with repeated keys
// gets those reported instead, and a "!!binary" scalar that is not base64 stops decoding,
// wherever either stands. False only when decoding must stop.
bool kindError(Loader& l, const Node& n, const char* type) {
    if (n.kind == NodeKind::Mapping && yaml::reportedDuplicateKeys(l.walk, n)) return true;
    std::string bytes;
    if (n.kind == NodeKind::Scalar && yaml::hasTag(n, "binary")) {
        if (Status err = yaml::decodeBase64(n.value, bytes); !err.ok()) {
            l.fatal = std::move(err);
            return false;
        }
    }
    yaml::addTypeError(l.walk, n, type);
    return true;
}

// `contents`: where a file's text left in the document goes (only an "inline" value may be).
bool decodeText(Loader& l, const Node* n, bool viaAlias, std::string& out,
                FileContents* contents = nullptr) {
    if (!(n = enter(l, n, viaAlias))) return false;
    if (n->deferred && contents) {
        out.clear();
        contents->Deferred = std::make_shared<const DeferredContents>(DeferredContents{*n->deferred, l.file});
        return true;
    }
    if (yaml::isNullScalar(*n)) {
        out.clear();
    } else if (n->kind != NodeKind::Scalar) {
        return kindError(l, *n, "string");
    } else if (yaml::hasTag(*n, "binary")) {
        if (Status err = yaml::decodeBase64(n->value, out); !err.ok()) {
            l.fatal = std::move(err);
            return false;
        }
    } else if (!n->underAnchor) {
        // Any scalar's text as written: an unquoted 0644 stays the text 0644. No alias can
        // reach this node, so this is its only visit, and the tree is this decode's own: the
        // text is taken rather than copied (file contents make up most of a document).
        out = std::move(const_cast<Node*>(n)->value);
    } else {
        out = n->value;
    }
    return true;
}

// The words a boolean field takes. true/false in their three spellings only unquoted (or
// tagged !!bool); the yes/no/on/off family also in quotes.
bool boolWord(const Node& n, bool& out) {
    const std::string& v = n.value;
    if (((n.tag.empty() && n.style == yaml::ScalarStyle::Plain) || yaml::hasTag(n, "bool")) &&
        yaml::trueFalseWord(v, out)) {
        return true;
    }
    return !yaml::hasTag(n, "binary") && yaml::yesNoWord(v, out);
}

bool decodeBool(Loader& l, const Node* n, bool viaAlias, bool& out) {
    if (!(n = enter(l, n, viaAlias))) return false;
    if (yaml::isNullScalar(*n)) {
        out = false;
    } else if (n->kind != NodeKind::Scalar || !boolWord(*n, out)) {
        return kindError(l, *n, "bool");
    }
    return true;
}

bool decodeTexts(Loader& l, const Node* n, bool viaAlias, std::vector<std::string>& out) {
    if (!(n = enter(l, n, viaAlias))) return false;
    out.clear();
    if (yaml::isNullScalar(*n)) return true;
    if (n->kind != NodeKind::Sequence) {
        // A single text is not a list of one.
        return kindError(l, *n, "[]string");
    }
    out.resize(n->children.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (!decodeText(l, n->children[i], viaAlias, out[i])) return false;
    }
    return true;
}

enum class Open { Stop, Skip, Decode };

// Steps into a node that should be a record and gathers its entries. Null, a wrong kind
// (reported) and a mapping with repeated keys (reported) leave the record empty.
Open openRecord(Loader& l, const Node* n, bool viaAlias, const char* type,
                std::vector<MapEntry>& entries) {
    if (!(n = enter(l, n, viaAlias))) return Open::Stop;
    if (yaml::isNullScalar(*n)) return Open::Skip;
    if (n->kind != NodeKind::Mapping) return kindError(l, *n, type) ? Open::Skip : Open::Stop;
    bool clean = false;
    if (Status err = yaml::mappingEntries(l.walk, n, viaAlias, entries, clean); !err.ok()) {
        l.fatal = std::move(err);
        return Open::Stop;
    }
    return clean ? Open::Decode : Open::Skip;
}

// True when entry e sets the field named name. Keys are matched exactly; an entry that
// came in through a merge key sets a field only if nothing before it did.
bool claims(const MapEntry& e, std::string_view name, unsigned bit, unsigned& seen) {
    if (e.key->kind != NodeKind::Scalar || e.key->value != name) return false;
    if (e.merged && (seen & bit)) return false;
    seen |= bit;
    return true;
}

// Decodes a record: after the common checks, each entry goes to `field`, which decodes it
// into the field it claims (if any) and returns false only when decoding must stop.
template <class Record, class Field>
bool decodeFields(Loader& l, const Node* n, bool viaAlias, Record& out, const char* type,
                  Field field) {
    out = {};
    std::vector<MapEntry> entries;
    Open o = openRecord(l, n, viaAlias, type, entries);
    if (o != Open::Decode) return o == Open::Skip;
    unsigned seen = 0;
    for (const MapEntry& e : entries) {
        if (!field(e, seen)) return false;
    }
    return true;
}

template <class Record>
bool decodeRecord(Loader& l, const Node* n, bool viaAlias, Record& out);

// The entry the parse took for the next kTakenItem of list n: what its decode counted and
// reported then, as though it were decoded here.
bool takeDecoded(Loader& l, TakenFiles& list, FileEntry& out) {
    size_t i = list.next++;
    if (Status err = yaml::countSteps(l.walk, list.steps[i]); !err.ok()) {
        l.fatal = std::move(err);
        return false;
    }
    if (auto it = list.outcomes.find(i); it != list.outcomes.end()) {
        for (auto& issue : it->second.issues) l.walk.issues.push_back(std::move(issue));
        if (!it->second.fatal.ok()) {
            l.fatal = std::move(it->second.fatal);
            return false;
        }
    }
    out = std::move(list.entries[i]);
    return true;
}

template <class Entry>
bool decodeRecords(Loader& l, const Node* n, bool viaAlias, std::vector<Entry>& out) {
    if (!(n = enter(l, n, viaAlias))) return false;
    out.clear();
    if (yaml::isNullScalar(*n)) return true;
    if (n->kind != NodeKind::Sequence) return kindError(l, *n, kRecordNames<Entry>.list);
    if constexpr (std::is_same_v<Entry, FileEntry>) {
        if (l.taken) {
            if (auto it = l.taken->find(n); it != l.taken->end()) {
                TakenFiles& list = it->second;
                bool allTaken = list.entries.size() == n->children.size();
                if (allTaken && list.outcomes.empty()) {
                    // The usual list: counted at once, and its entries handed on whole, so
                    // the list is never held twice.
                    long long steps = 0;
                    for (uint16_t s : list.steps) steps += s;
                    if (Status err = yaml::countSteps(l.walk, steps); !err.ok()) {
                        l.fatal = std::move(err);
                        return false;
                    }
                    out = std::move(list.entries);
                    return true;
                }
                out.resize(n->children.size());
                for (size_t i = 0; i < out.size(); ++i) {
                    bool ok = n->children[i] == &yaml::kTakenItem
                                  ? takeDecoded(l, list, out[i])
                                  : decodeRecord(l, n->children[i], viaAlias, out[i]);
                    if (!ok) return false;
                }
                return true;
            }
        }
    }
    out.resize(n->children.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (!decodeRecord(l, n->children[i], viaAlias, out[i])) return false;
    }
    return true;
}

// One field's value, by the field's type.
bool decodeField(Loader& l, const MapEntry& e, std::string& out) {
    return decodeText(l, e.value, e.viaAlias, out);
}
bool decodeField(Loader& l, const MapEntry& e, bool& out) {
    return decodeBool(l, e.value, e.viaAlias, out);
}
bool decodeField(Loader& l, const MapEntry& e, std::vector<std::string>& out) {
    return decodeTexts(l, e.value, e.viaAlias, out);
}
bool decodeField(Loader& l, const MapEntry& e, InlineText<FileContents> text) {
    return decodeText(l, e.value, e.viaAlias, text.contents.Inline, &text.contents);
}
template <class Entry>
bool decodeField(Loader& l, const MapEntry& e, std::vector<Entry>& out) {
    return decodeRecords(l, e.value, e.viaAlias, out);
}
template <class Record>
bool decodeField(Loader& l, const MapEntry& e, Record& out) {
    return decodeRecord(l, e.value, e.viaAlias, out);
}

// A record by its fields (document/fields.h): each entry decoded into the field whose key
// it has, the first time that key is seen.
template <class Record>
bool decodeRecord(Loader& l, const Node* n, bool viaAlias, Record& out) {
    return decodeFields(l, n, viaAlias, out, kRecordNames<Record>.one, [&](const MapEntry& e, unsigned& seen) {
        bool claimed = false, ok = true;
        unsigned bit = 1;
        eachField(out, [&](const char* key, auto&& field, Omit) {
            if (!claimed && claims(e, key, bit, seen)) {
                claimed = true;
                ok = decodeField(l, e, field);
            }
            bit <<= 1;
        });
        return ok;
    });
}

// Decodes a parsed tree into doc, which is the empty record on entry.
Status decodeTree(yaml::Document& tree, ButaneYamlConfig& doc,
                  std::shared_ptr<const DocumentFile> file = nullptr, TakenLists* taken = nullptr) {
    if (!tree.root) return {};  // no document at all reads as the empty record
    Loader l;
    l.file = std::move(file);
    l.taken = taken;
    ButaneYamlConfig decoded;
    if (!decodeRecord(l, tree.root, false, decoded)) return l.fatal;
    if (Status err = yaml::walkResult(l.walk); !err.ok()) return err;
    // Only a wholly decoded record is handed out; any failure leaves the empty one.
    doc = std::move(decoded);
    return {};
}

// Loads from path: the text is parsed as it is read, since holding a copy of it beside the
// tree would double what a large document costs in memory and page faults.
// Literal blocks of this size or more are left in the document when contents are deferred:
// most of a dated document's bytes, and few of its nodes.
constexpr uint64_t kDeferFrom = 1024;

// Gives every block left in the document its text, but for the values of "inline" keys,
// which only file contents decode, and which decodeText hands on still in the document.
// `each` calls its argument on every node.
template <class Each>
Status readBackDeferred(const Each& each, const ReadStream& stream) {
    Status err;
    auto fill = [&](Node& n) {
        if (!n.deferred || !err.ok()) return;
        int failed = 0;
        auto at = [&](char* buf, size_t size, uint64_t offset) {
            ssize_t got = readAt(stream, buf, size, offset);
            if (got < 0) failed = errno;
            return static_cast<long>(got);
        };
        if (!yaml::readDeferred(at, *n.deferred, n.value))
            err = failed ? sysError("read", stream.path, failed)
                         : Error{"read " + stream.path + ": the document changed while it was read", 0};
        n.deferred.reset();
    };
    each([&](Node& n) {  // keys first: they are compared by their texts
        if (n.kind == NodeKind::Mapping)
            for (size_t i = 0; i < n.children.size(); i += 2) fill(*n.children[i]);
    });
    std::unordered_set<const Node*> inlineValues;
    each([&](Node& n) {
        if (n.kind != NodeKind::Mapping) return;
        for (size_t i = 1; i < n.children.size(); i += 2) {
            const Node& key = *n.children[i - 1];
            if (key.kind == NodeKind::Scalar && key.value == "inline") inlineValues.insert(n.children[i]);
        }
    });
    each([&](Node& n) {
        if (!inlineValues.count(&n)) fill(n);
    });
    return err;
}

Status readBackDeferred(yaml::Document& tree, const ReadStream& stream) {
    return readBackDeferred(
        [&](auto&& f) {
            for (Node& n : tree.nodes) f(n);
            for (auto& arena : tree.joined)
                for (Node& n : arena) f(n);
        },
        stream);
}

// Whether the innermost open collection is the files list: the value of "files" in the
// value of "storage" in the root mapping, each key a plain text as the decode matches it.
bool isFilesList(const std::vector<Node*>& open) {
    auto valueOf = [](const Node* m, const Node* v, std::string_view key) {
        const auto& c = m->children;
        return m->kind == NodeKind::Mapping && c.size() >= 2 && c.back() == v &&
               c[c.size() - 2]->kind == NodeKind::Scalar && c[c.size() - 2]->value == key;
    };
    return open.size() == 3 && valueOf(open[0], open[1], "storage") && valueOf(open[1], open[2], "files") &&
           open[2]->kind == NodeKind::Sequence;
}

// Takes the files list's entries as the parse closes each: decoded at once, as the walk
// would decode them, so a document of many files never holds them as nodes.
struct FileTaker {
    std::shared_ptr<const DocumentFile> file;
    TakenLists lists;
    Status readFailed;  // a block of an entry could not be read back
    yaml::ItemTaker hooks;

    FileTaker(std::shared_ptr<const DocumentFile> f) : file(std::move(f)) {
        hooks.watches = isFilesList;
        hooks.take = [this](const Node& seq, Node& item, std::deque<Node>& nodes) {
            return take(seq, item, nodes);
        };
        hooks.reset = [this] {
            lists.clear();
            readFailed = {};
        };
    }

    bool take(const Node& seq, Node& item, std::deque<Node>& nodes) {
        // Without aliases every node is stepped into once at most: its steps fit.
        if (nodes.size() > UINT16_MAX) return false;
        if (!readFailed.ok()) return true;  // the load fails with it; nothing is decoded
        if (file) {
            readFailed = readBackDeferred([&](auto&& f) { for (Node& n : nodes) f(n); }, file->stream);
            if (!readFailed.ok()) return true;
        }
        Loader l;
        l.file = file;
        FileEntry entry;
        bool ok = decodeRecord(l, &item, false, entry);
        TakenFiles& list = lists[&seq];
        if (!ok || !l.walk.issues.empty())
            list.outcomes[list.entries.size()] = {std::move(l.walk.issues), ok ? Status{} : std::move(l.fatal)};
        list.entries.push_back(std::move(entry));
        list.steps.push_back(static_cast<uint16_t>(l.walk.steps));
        return true;
    }
};

Status loadRegular(const std::string& path, ButaneYamlConfig& doc, bool deferContents) {
    auto file = std::make_shared<DocumentFile>();
    ReadStream& stream = file->stream;
    if (Status err = openStream(stream, path); !err.ok()) return err;
    if (stream.regular) {
        deferContents = deferContents && sys::fstat(stream.fd, &file->loaded) == 0;
        yaml::Document tree;
        FileTaker taker(deferContents ? file : nullptr);
        tree.taker = &taker.hooks;
        int readErrno = 0;
        yaml::TextRead got = yaml::readFirstDocument(
            [&](char* buf, size_t size, uint64_t offset) {
                return static_cast<long>(readAt(stream, buf, size, offset));
            },
            stream.size, sys::usableCpus(), tree, readErrno, deferContents ? kDeferFrom : 0);
        if (got == yaml::TextRead::Parsed) {
            if (!taker.readFailed.ok()) return taker.readFailed;
            if (!deferContents) return decodeTree(tree, doc, nullptr, &taker.lists);
            if (Status err = readBackDeferred(tree, stream); !err.ok()) return err;
            return decodeTree(tree, doc, file, &taker.lists);
        }
        if (got == yaml::TextRead::ReadFailed) return sysError("read", stream.path, readErrno);
    }
    // Errors are told from the whole text, exactly as when it was read first.
    std::string text;
    if (Status err = readWhole(stream, text); !err.ok()) return err;
    return decodeYAMLConfig(text, doc);
}

}  // namespace

Status decodeYAMLConfig(std::string_view text, ButaneYamlConfig& doc) {
    doc = ButaneYamlConfig{};
    // A document too large for memory is a load error like any other, not an abort.
    try {
        yaml::Document tree;
        if (Status err = yaml::parseFirstDocument(text, tree); !err.ok()) return err;
        return decodeTree(tree, doc);
    } catch (const std::bad_alloc&) {
        doc = ButaneYamlConfig{};
        return Error{"yaml: " + errnoText(ENOMEM), ENOMEM};
    }
}

Status loadYAMLConfig(const std::string& path, ButaneYamlConfig& doc, bool deferContents) {
    doc = ButaneYamlConfig{};
    // A device or a pipe could be read without end: only a regular file is a document (a
    // directory is left to fail at its read, as any unreadable file does).
    struct stat st {};
    if (statPath(path, st).ok() && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return Error{"open " + path + ": not a regular file", 0};
    // A document too large for memory is a load error like any other, not an abort.
    try {
        return loadRegular(path, doc, deferContents);
    } catch (const std::bad_alloc&) {
        doc = ButaneYamlConfig{};
        return sysError("read", path, ENOMEM);
    }
}

}  // namespace brindle
