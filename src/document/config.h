// The configuration document: one plain record that every step reads or rewrites.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brindle {

struct UserEntry {
    std::string Name;
    std::vector<std::string> SSHAuthorizedKeys;
    std::vector<std::string> Groups;
    bool operator==(const UserEntry&) const = default;
};

struct DirectoryEntry {
    std::string Path;
    std::string Mode;
    bool Overwrite = false;
    bool operator==(const DirectoryEntry&) const = default;
};

// File contents left in the document file until they are needed (document/contents.h).
struct DeferredContents;

struct FileContents {
    std::string Inline;
    // When set, the text is read from the document when it is used and Inline is empty.
    std::shared_ptr<const DeferredContents> Deferred = nullptr;
    bool operator==(const FileContents&) const = default;
};

struct FileEntry {
    std::string Path;
    std::string Mode;
    FileContents Contents;
    bool Overwrite = false;
    bool operator==(const FileEntry&) const = default;
};

struct UnitEntry {
    std::string Name;
    bool Enabled = false;
    bool Mask = false;
    bool operator==(const UnitEntry&) const = default;
};

struct PasswdSection {
    std::vector<UserEntry> Users;
    bool operator==(const PasswdSection&) const = default;
};

struct KernelArgumentsSection {
    std::vector<std::string> ShouldExist;
    std::vector<std::string> ShouldNotExist;
    bool operator==(const KernelArgumentsSection&) const = default;
};

struct StorageSection {
    std::vector<DirectoryEntry> Directories;
    std::vector<FileEntry> Files;
    bool operator==(const StorageSection&) const = default;
};

struct SystemdSection {
    std::vector<UnitEntry> Units;
    bool operator==(const SystemdSection&) const = default;
};

// Default-constructed, it is the all-empty document.
struct ButaneYamlConfig {
    std::string Variant;
    std::string Version;
    PasswdSection Passwd;
    KernelArgumentsSection KernelArguments;
    StorageSection Storage;
    SystemdSection Systemd;
    bool operator==(const ButaneYamlConfig&) const = default;
};

// The mode strings apply falls back to when an entry's mode does not read.
inline constexpr const char* defaultDirectoryMode = "0755";
inline constexpr const char* defaultFileMode = "0644";

}  // namespace brindle
