#include "document/write_config.h"

#include <sys/stat.h>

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

// Keys in field order; the optional ones only when set. The document is written in three
// parts, so backup can write each file as it captures it: the head (every key up to the
// storage's directories), the file entries, one at a time, and the units.
Value headTree(const ButaneYamlConfig& doc) {
    Value root = mapping();
    add(root, "variant", text(doc.Variant));
    if (!doc.Version.empty()) add(root, "version", text(doc.Version));

    Value users = sequence();
    for (const auto& u : doc.Passwd.Users) {
        Value e = mapping();
        add(e, "name", text(u.Name));
        add(e, "ssh_authorized_keys", texts(u.SSHAuthorizedKeys));
        add(e, "groups", texts(u.Groups));
        users.items.push_back(std::move(e));
    }
    Value passwd = mapping();
    add(passwd, "users", std::move(users));
    add(root, "passwd", std::move(passwd));

    Value kargs = mapping();
    add(kargs, "should_exist", texts(doc.KernelArguments.ShouldExist));
    add(kargs, "should_not_exist", texts(doc.KernelArguments.ShouldNotExist));
    add(root, "kernel_arguments", std::move(kargs));

    Value dirs = sequence();
    for (const auto& d : doc.Storage.Directories) {
        Value e = mapping();
        add(e, "path", text(d.Path));
        if (!d.Mode.empty()) add(e, "mode", text(d.Mode));
        if (d.Overwrite) add(e, "overwrite", boolean(true));
        dirs.items.push_back(std::move(e));
    }
    Value storage = mapping();
    add(storage, "directories", std::move(dirs));
    add(root, "storage", std::move(storage));
    return root;
}

Value fileTree(const FileEntry& f) {
    Value e = mapping();
    add(e, "path", text(f.Path));
    if (!f.Mode.empty()) add(e, "mode", text(f.Mode));
    Value contents = mapping();
    add(contents, "inline", text(f.Contents.Inline));
    add(e, "contents", std::move(contents));
    if (f.Overwrite) add(e, "overwrite", boolean(true));
    return e;
}

Value unitsTree(const ButaneYamlConfig& doc) {
    Value units = sequence();
    for (const auto& u : doc.Systemd.Units) {
        Value e = mapping();
        add(e, "name", text(u.Name));
        add(e, "enabled", boolean(u.Enabled));
        if (u.Mask) add(e, "mask", boolean(true));
        units.items.push_back(std::move(e));
    }
    Value systemd = mapping();
    add(systemd, "units", std::move(units));
    Value root = mapping();
    add(root, "systemd", std::move(systemd));
    return root;
}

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
