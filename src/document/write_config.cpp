#include "document/write_config.h"

#include <sys/stat.h>

#include "platform/fs.h"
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
    AtomicFile* file;
    Status err;
};

void drainToFile(std::string& text, void* context) {
    auto* s = static_cast<Stream*>(context);
    if (s->err.ok()) {
        s->err = atomicWrite(*s->file, text);
        if (s->err.ok()) atomicStartFlush(*s->file);
    }
    text.clear();
}

}  // namespace

Status writeYAMLConfig(const std::string& path, const ButaneYamlConfig& doc, mode_t createMode,
                       mode_t clearBits) {
    // An existing regular file passes on its permission bits (less clearBits) and, where
    // the process may, its owner and group; anything else at the name is left to the
    // rename to report.
    struct stat st {};
    bool existing = sys::stat(path, &st) == 0 && S_ISREG(st.st_mode);

    AtomicFile f;
    if (Status s = atomicOpen(f, path, existing ? 0600 : createMode); !s.ok()) return s;
    if (existing) {
        // Only root may give a file away; anyone else keeps the new file as their own.
        (void)sys::fchown(f.fd, st.st_uid, st.st_gid);
        if (sys::fchmod(f.fd, (st.st_mode & 0777) & ~clearBits) != 0) {
            Error e = sysError("open", path, errno);
            atomicAbort(f);
            return e;
        }
    }
    Stream stream{&f, {}};
    std::string text;
    text.reserve(kPieceBytes + (64 << 10));
    yaml::appendYAML(text, toTree(doc), yaml::Spill{kPieceBytes, drainToFile, &stream});
    drainToFile(text, &stream);
    if (!stream.err.ok()) {
        atomicAbort(f);
        return stream.err;
    }
    return atomicCommit(f);
}

}  // namespace brindle
