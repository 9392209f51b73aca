#include "document/write_config.h"

#include <sys/stat.h>

#include <type_traits>

#include "document/fields.h"
#include "platform/file_writer.h"
#include "platform/sys.h"
#include "yamltext/value.h"
#include "yamltext/writer.h"

namespace brindle {

namespace {

using yaml::Value;
using yaml::ValueKind;

// The record's texts are borrowed, not copied: file contents can be large.
Value text(const std::string& s) {
    Value v;
    v.kind = ValueKind::String;
    v.borrowed = s;
    v.isBorrowed = true;
    return v;
}

Value boolean(bool b) {
    Value v;
    v.kind = ValueKind::Bool;
    v.boolean = b;
    return v;
}

Value mapping() {
    Value v;
    v.kind = ValueKind::Mapping;
    return v;
}

Value sequence() {
    Value v;
    v.kind = ValueKind::Sequence;
    return v;
}

void add(Value& map, const char* key, Value value) {
    Value k;
    k.kind = ValueKind::String;
    k.borrowed = key;
    k.isBorrowed = true;
    map.entries.emplace_back(std::move(k), std::move(value));
}

Value texts(const std::vector<std::string>& list) {
    Value seq = sequence();
    seq.items.reserve(list.size());
    for (const auto& s : list) seq.items.push_back(text(s));
    return seq;
}

// The document is written in three parts, so backup can write each file as it captures it:
// the head (every field but the storage's files and the units), the file entries, one at a
// time, and the units.
enum class Part { Whole, Head, Units };

// Whether a field of type T is written in `part` of the record holding it.
template <class T>
bool inPart(Part part) {
    constexpr bool files = std::is_same_v<T, std::vector<FileEntry>>;
    constexpr bool units = std::is_same_v<T, SystemdSection>;
    switch (part) {
        case Part::Head: return !files && !units;
        case Part::Units: return units;
        case Part::Whole: break;
    }
    return true;
}

// Whether a written document leaves the field out.
bool omitted(const std::string& s, Omit omit) { return omit == Omit::WhenEmpty && s.empty(); }
bool omitted(bool b, Omit omit) { return omit == Omit::WhenFalse && !b; }
template <class T>
bool omitted(const T&, Omit) {
    return false;
}

template <class Record>
Value encodeRecord(const Record& r, Part part = Part::Whole);

// One field's value, by the field's type; `part` goes on into records.
Value encodeField(const std::string& s, Part) { return text(s); }
Value encodeField(bool b, Part) { return boolean(b); }
Value encodeField(const std::vector<std::string>& list, Part) { return texts(list); }
Value encodeField(InlineText<const FileContents> t, Part) { return text(t.contents.Inline); }
template <class Entry>
Value encodeField(const std::vector<Entry>& list, Part) {
    Value seq = sequence();
    for (const Entry& e : list) seq.items.push_back(encodeRecord(e));
    return seq;
}
template <class Record>
Value encodeField(const Record& r, Part part) {
    return encodeRecord(r, part);
}

// Keys in field order (document/fields.h); the optional ones only when set. Within the
// units' part, the units are written whole.
template <class Record>
Value encodeRecord(const Record& r, Part part) {
    Value map = mapping();
    eachField(r, [&](const char* key, auto&& field, Omit omit) {
        using T = std::remove_cvref_t<decltype(field)>;
        if (!inPart<T>(part) || omitted(field, omit)) return;
        add(map, key, encodeField(field, part == Part::Units ? Part::Whole : part));
    });
    return map;
}

Value headTree(const ButaneYamlConfig& doc) { return encodeRecord(doc, Part::Head); }

Value fileTree(const FileEntry& f) { return encodeRecord(f); }

Value unitsTree(const ButaneYamlConfig& doc) { return encodeRecord(doc, Part::Units); }

// The storage's "files" key at column 4, its entries' dashes at column 8.
constexpr int kFileDashColumn = 8;
constexpr std::string_view kFilesKey = "    files:\n", kNoFiles = "    files: []\n";

}  // namespace

std::string encodeYAMLConfig(const ButaneYamlConfig& doc) {
    // A rough size so large contents are not copied again and again while the text grows.
    size_t estimate = 4096;
    for (const auto& f : doc.Storage.Files)
        estimate += f.Contents.Inline.size() + f.Contents.Inline.size() / 4 + f.Path.size() + 64;
    std::string out;
    out.reserve(estimate);
    yaml::appendYAML(out, headTree(doc));
    out += doc.Storage.Files.empty() ? kNoFiles : kFilesKey;
    for (const auto& f : doc.Storage.Files) yaml::appendSequenceItem(out, fileTree(f), kFileDashColumn);
    yaml::appendYAML(out, unitsTree(doc));
    return out;
}

namespace {

// The text goes to the file in pieces of this size as it is written, so a document of
// hundreds of megabytes never sits whole in memory, and the disk starts on each piece
// while the next is made.
constexpr size_t kPieceBytes = 1 << 20;

void drain(DocumentStream& s) {
    if (s.err.ok()) {
        s.err = writeData(s.file, s.text);
        if (s.err.ok()) startWriteback(s.file);
    }
    s.text.clear();
}

void drainToFile(std::string& text, void* context) {
    auto* s = static_cast<DocumentStream*>(context);
    s->text.swap(text);
    drain(*s);
    s->text.swap(text);
}

}  // namespace

void startYAMLConfig(DocumentStream& s, const std::string& path, const ButaneYamlConfig& doc) {
    s.path = path;
    s.files = 0;
    // An existing regular file passes on its permission bits; anything else at the name is
    // left to the rename to report. Never its owner or group: whoever could plant a file
    // at the name would then read every private file captured.
    struct stat st {};
    s.existing = sys::stat(path, &st) == 0 && S_ISREG(st.st_mode);
    s.earlierBits = st.st_mode & 0777;
    // Owner-only while written: who else may read it is known only once every file is in.
    s.err = createFile(s.file, path, 0600, WriteKind::Document);
    s.text.clear();
    s.text.reserve(kPieceBytes + (64 << 10));
    if (!s.err.ok()) return;
    yaml::appendYAML(s.text, headTree(doc), yaml::Spill{kPieceBytes, drainToFile, &s});
}

void addYAMLFile(DocumentStream& s, const FileEntry& f) {
    if (!s.err.ok()) return;
    if (s.files++ == 0) s.text += kFilesKey;
    yaml::appendSequenceItem(s.text, fileTree(f), kFileDashColumn);
    if (s.text.size() >= kPieceBytes) drain(s);
}

Status finishYAMLConfig(DocumentStream& s, const ButaneYamlConfig& doc, Privacy privacy) {
    if (!s.err.ok()) return s.err;
    if (s.files == 0) s.text += kNoFiles;
    yaml::appendYAML(s.text, unitsTree(doc), yaml::Spill{kPieceBytes, drainToFile, &s});
    drain(s);
    if (!s.err.ok()) return s.err;
    mode_t clearBits = privacy == Privacy::OwnerOnly ? 077 : 0;
    mode_t bits = s.existing ? s.earlierBits : (0644 & ~sys::currentUmask());
    if (Status st = setFileMode(s.file, bits & ~clearBits); !st.ok()) return st;
    if (Status st = flushFile(s.file); !st.ok()) return st;
    if (Status st = nameFile(s.file, s.path, Naming::Replace); !st.ok()) return st;
    flushNamesIn(s.path);
    return {};
}

Status writeYAMLConfig(const std::string& path, const ButaneYamlConfig& doc, Privacy privacy) {
    DocumentStream s;
    startYAMLConfig(s, path, doc);
    for (const auto& f : doc.Storage.Files) addYAMLFile(s, f);
    return finishYAMLConfig(s, doc, privacy);
}

}  // namespace brindle
