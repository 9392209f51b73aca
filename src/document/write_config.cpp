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

// Keys in field order; the optional ones only when set.
Value toTree(const ButaneYamlConfig& doc) {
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
    Value files = sequence();
    files.items.reserve(doc.Storage.Files.size());
    for (const auto& f : doc.Storage.Files) {
        Value e = mapping();
        add(e, "path", text(f.Path));
        if (!f.Mode.empty()) add(e, "mode", text(f.Mode));
        Value contents = mapping();
        add(contents, "inline", text(f.Contents.Inline));
        add(e, "contents", std::move(contents));
        if (f.Overwrite) add(e, "overwrite", boolean(true));
        files.items.push_back(std::move(e));
    }
    Value storage = mapping();
    add(storage, "directories", std::move(dirs));
    add(storage, "files", std::move(files));
    add(root, "storage", std::move(storage));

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
    add(root, "systemd", std::move(systemd));
    return root;
}

}  // namespace

std::string encodeYAMLConfig(const ButaneYamlConfig& doc) {
    // A rough size so large contents are not copied again and again while the text grows.
    size_t estimate = 4096;
    for (const auto& f : doc.Storage.Files)
        estimate += f.Contents.Inline.size() + f.Contents.Inline.size() / 4 + f.Path.size() + 64;
    std::string out;
    out.reserve(estimate);
    yaml::appendYAML(out, toTree(doc));
    return out;
}

namespace {

// The text goes to the file in pieces of this size as it is written, so a document of
// hundreds of megabytes never sits whole in memory, and the disk starts on each piece
// while the next is made.
constexpr size_t kPieceBytes = 1 << 20;

struct Stream {
    FileWriter* file;
    Status err;
};

void drainToFile(std::string& text, void* context) {
    auto* s = static_cast<Stream*>(context);
    if (s->err.ok()) {
        s->err = writeData(*s->file, text);
        if (s->err.ok()) startWriteback(*s->file);
    }
    text.clear();
}

}  // namespace

Status writeYAMLConfig(const std::string& path, const ButaneYamlConfig& doc, Privacy privacy) {
    // An existing regular file passes on its permission bits; anything else at the name is
    // left to the rename to report. Never its owner or group: whoever could plant a file
    // at the name would then read every private file captured.
    mode_t clearBits = privacy == Privacy::OwnerOnly ? 077 : 0;
    struct stat st {};
    bool existing = sys::stat(path, &st) == 0 && S_ISREG(st.st_mode);
    mode_t createMode = privacy == Privacy::OwnerOnly ? 0600 : 0644;

    FileWriter f;
    if (Status s = createFile(f, path, existing ? 0600 : createMode, WriteKind::Document); !s.ok())
        return s;
    if (existing) {
        if (Status s = setFileMode(f, (st.st_mode & 0777) & ~clearBits); !s.ok()) return s;
    }
    Stream stream{&f, {}};
    std::string text;
    text.reserve(kPieceBytes + (64 << 10));
    yaml::appendYAML(text, toTree(doc), yaml::Spill{kPieceBytes, drainToFile, &stream});
    drainToFile(text, &stream);
    if (!stream.err.ok()) return stream.err;
    if (Status s = flushFile(f); !s.ok()) return s;
    if (Status s = nameFile(f, path, Naming::Replace); !s.ok()) return s;
    flushNamesIn(path);
    return {};
}

}  // namespace brindle
