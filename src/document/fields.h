// The document's schema, written once: each record's fields in the order a document is
// written, with their keys and when a written document leaves one out. Decoding
// (load_config) and encoding (write_config) both walk these lists.
#pragma once

#include <concepts>
#include <type_traits>

#include "document/config.h"

namespace brindle {

// When a written document leaves a field out; a document read may always lack any field.
enum class Omit {
    Never,
    WhenEmpty,  // an empty text
    WhenFalse,  // false
};

// The "inline" text of file contents, which a read may leave in the document file.
template <class Contents>
struct InlineText {
    Contents& contents;
};

// The names a record's type errors use, alone and as a list.
struct RecordNames {
    const char* one;
    const char* list;
};
template <class Record>
inline constexpr RecordNames kRecordNames = {};
template <>
inline constexpr RecordNames kRecordNames<UserEntry> = {"UserEntry", "[]UserEntry"};
template <>
inline constexpr RecordNames kRecordNames<DirectoryEntry> = {"DirectoryEntry", "[]DirectoryEntry"};
template <>
inline constexpr RecordNames kRecordNames<FileContents> = {"FileContents", nullptr};
template <>
inline constexpr RecordNames kRecordNames<FileEntry> = {"FileEntry", "[]FileEntry"};
template <>
inline constexpr RecordNames kRecordNames<UnitEntry> = {"UnitEntry", "[]UnitEntry"};
template <>
inline constexpr RecordNames kRecordNames<PasswdSection> = {"PasswdSection", nullptr};
template <>
inline constexpr RecordNames kRecordNames<KernelArgumentsSection> = {"KernelArgumentsSection", nullptr};
template <>
inline constexpr RecordNames kRecordNames<StorageSection> = {"StorageSection", nullptr};
template <>
inline constexpr RecordNames kRecordNames<SystemdSection> = {"SystemdSection", nullptr};
template <>
inline constexpr RecordNames kRecordNames<ButaneYamlConfig> = {"ButaneYamlConfig", nullptr};

// R is the record, const or not.
template <class R, class Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

// eachField(record, visit) calls visit(key, field, omit) for every field in order.
template <RecordOf<UserEntry> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("name", r.Name, Omit::Never);
    visit("ssh_authorized_keys", r.SSHAuthorizedKeys, Omit::Never);
    visit("groups", r.Groups, Omit::Never);
}

template <RecordOf<DirectoryEntry> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("path", r.Path, Omit::Never);
    visit("mode", r.Mode, Omit::WhenEmpty);
    visit("overwrite", r.Overwrite, Omit::WhenFalse);
}

template <RecordOf<FileContents> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("inline", InlineText<R>{r}, Omit::Never);
}

template <RecordOf<FileEntry> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("path", r.Path, Omit::Never);
    visit("mode", r.Mode, Omit::WhenEmpty);
    visit("contents", r.Contents, Omit::Never);
    visit("overwrite", r.Overwrite, Omit::WhenFalse);
}

template <RecordOf<UnitEntry> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("name", r.Name, Omit::Never);
    visit("enabled", r.Enabled, Omit::Never);
    visit("mask", r.Mask, Omit::WhenFalse);
}

template <RecordOf<PasswdSection> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("users", r.Users, Omit::Never);
}

template <RecordOf<KernelArgumentsSection> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("should_exist", r.ShouldExist, Omit::Never);
    visit("should_not_exist", r.ShouldNotExist, Omit::Never);
}

template <RecordOf<StorageSection> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("directories", r.Directories, Omit::Never);
    visit("files", r.Files, Omit::Never);
}

template <RecordOf<SystemdSection> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("units", r.Units, Omit::Never);
}

// The root. A written document comes in three parts, so backup can write each file as it
// captures it (write_config.cpp): the fields up to the storage's directories, the files,
// and the units.
template <RecordOf<ButaneYamlConfig> R, class Visit>
void eachField(R& r, Visit&& visit) {
    visit("variant", r.Variant, Omit::Never);
    visit("version", r.Version, Omit::WhenEmpty);
    visit("passwd", r.Passwd, Omit::Never);
    visit("kernel_arguments", r.KernelArguments, Omit::Never);
    visit("storage", r.Storage, Omit::Never);
    visit("systemd", r.Systemd, Omit::Never);
}

}  // namespace brindle
