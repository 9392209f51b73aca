#include "platform/labels.h"

#include <selinux/label.h>
#include <selinux/selinux.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sys.h"

namespace brindle {

namespace {

constexpr char kSelinux[] = "security.selinux";
constexpr char kAcl[] = "system.posix_acl_access";

// No such attribute, or a file system without them: nothing to keep.
bool absent(int e) { return e == ENODATA || e == ENOTSUP; }

// Reads one attribute through get(buf, size), growing the buffer as it changes under us.
template <typename Get>
int readAttribute(Get get, std::string& out) {
    char small[256];
    ssize_t n = get(small, sizeof small);
    if (n >= 0) {
        out.assign(small, static_cast<size_t>(n));
        return 0;
    }
    while (errno == ERANGE) {
        ssize_t size = get(nullptr, 0);
        if (size < 0) break;
        out.resize(static_cast<size_t>(size) + 1);
        n = get(out.data(), out.size());
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return 0;
        }
    }
    out.clear();
    return absent(errno) ? 0 : errno;
}

// libselinux reports its own troubles on standard error; here a policy that cannot be
// read only means no label is looked up.
int silent(int, const char*, ...) { return 0; }

struct Policy {
    std::once_flag opened;
    std::mutex lookups;  // one lookup at a time: the handle is not meant for threads
    selabel_handle* handle = nullptr;
};
Policy g_policy;

void openPolicy() {
    selinux_set_callback(SELINUX_CB_LOG, selinux_callback{.func_log = silent});
#ifdef BRINDLE_TEST_SEAMS
    // Tests: a file-contexts file of their own, whether or not the kernel has SELinux.
    if (const char* contexts = std::getenv("BRINDLE_TEST_FILE_CONTEXTS"); contexts && *contexts) {
        selinux_opt path{SELABEL_OPT_PATH, contexts};
        g_policy.handle = selabel_open(SELABEL_CTX_FILE, &path, 1);
        return;
    }
#endif
    if (is_selinux_enabled() <= 0) return;
    g_policy.handle = selabel_open(SELABEL_CTX_FILE, nullptr, 0);
}

// The absolute path the policy's patterns are written for: the real directory, then the
// name. Empty when the directory cannot be resolved.
std::string policyPath(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash + 1));
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr) return {};
    std::string out = real;
    if (out != "/") out += '/';
    return out + name;
}

}  // namespace

Status readLabels(const std::string& path, FileLabels& out, bool& found) {
    out = {};
    found = true;
    int e = readAttribute([&](char* b, size_t n) { return sys::lgetxattr(path, kSelinux, b, n); }, out.selinux);
    if (e == ENOENT || e == ENOTDIR) {
        found = false;
        return {};
    }
    if (e == 0)
        e = readAttribute([&](char* b, size_t n) { return sys::lgetxattr(path, kAcl, b, n); }, out.acl);
    return e ? sysError("getxattr", path, e) : Status{};
}

Status readLabels(int fd, const std::string& path, FileLabels& out) {
    out = {};
    int e = readAttribute([&](char* b, size_t n) { return sys::fgetxattr(fd, kSelinux, b, n); }, out.selinux);
    if (e == 0) e = readAttribute([&](char* b, size_t n) { return sys::fgetxattr(fd, kAcl, b, n); }, out.acl);
    return e ? sysError("getxattr", path, e) : Status{};
}

Status setLabels(int fd, const std::string& path, const FileLabels& labels) {
    if (!labels.selinux.empty() &&
        sys::fsetxattr(fd, kSelinux, labels.selinux.data(), labels.selinux.size()) != 0)
        return sysError("setxattr", path, errno);
    if (!labels.acl.empty() && sys::fsetxattr(fd, kAcl, labels.acl.data(), labels.acl.size()) != 0)
        return sysError("setxattr", path, errno);
    return {};
}

std::string policyLabel(const std::string& path, mode_t type) {
    std::call_once(g_policy.opened, openPolicy);
    if (!g_policy.handle) return {};
    std::string full = policyPath(path);
    if (full.empty()) return {};
    std::lock_guard<std::mutex> lock(g_policy.lookups);
    char* label = nullptr;
    if (selabel_lookup_raw(g_policy.handle, &label, full.c_str(), static_cast<int>(type)) != 0) return {};
    std::string out = label;
    freecon(label);
    // The attribute as the kernel keeps it: the text and its terminating NUL.
    out.push_back('\0');
    return out;
}

Status carryLabels(int fd, const std::string& path) {
    FileLabels labels;
    struct stat st {};
    if (sys::lstat(path, &st) == 0 && S_ISREG(st.st_mode)) {
        bool found = false;
        if (Status s = readLabels(path, labels, found); !s.ok()) return s;
    }
    if (labels.selinux.empty()) labels.selinux = policyLabel(path, S_IFREG);
    return setLabels(fd, path, labels);
}

Status labelNewDirectory(const std::string& path) {
    std::string label = policyLabel(path, S_IFDIR);
    if (label.empty()) return {};
    if (sys::lsetxattr(path, kSelinux, label.data(), label.size()) != 0)
        return sysError("setxattr", path, errno);
    return {};
}

bool aclNamesUsersOrGroups(std::string_view acl) {
    // A 4-byte version, then entries of 8 bytes: tag (2), permissions (2), id (4).
    constexpr unsigned kUser = 0x02, kGroup = 0x08;
    for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
        unsigned tag = static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8;
        if (tag == kUser || tag == kGroup) return true;
    }
    return false;
}

bool accessListNamesSomeone(const std::string& path) {
    std::string acl;
    if (readAttribute([&](char* b, size_t n) { return sys::lgetxattr(path, kAcl, b, n); }, acl) != 0)
        return true;
    return aclNamesUsersOrGroups(acl);
}

}  // namespace brindle
