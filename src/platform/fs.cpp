#include "platform/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/sys.h"

namespace brindle {

Status readFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = sys::open(path, O_RDONLY);
    if (fd < 0) return sysError("open", path, errno);
    Status s = readOpenFile(fd, path, out);
    sys::close(fd);
    return s;
}

Status readOpenFile(int fd, const std::string& path, std::string& out) {
    out.clear();
    auto fail = [&](size_t kept) {
        int e = errno;
        out.resize(kept);
        return sysError("read", path, e);
    };
    struct stat st {};
    size_t have = 0;
    if (sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Regular files: read the announced size straight into place, then probe for more.
        out.resize(static_cast<size_t>(st.st_size));
        while (have < out.size()) {
            ssize_t n = sys::read(fd, out.data() + have, out.size() - have);
            if (n < 0) return fail(have);
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        out.resize(have);
        if (have < static_cast<size_t>(st.st_size)) return {};  // the file shrank: that is its end
    }
    // Whatever is left (a file that grew, or one whose size is not known beforehand).
    char chunk[64 * 1024];
    for (;;) {
        ssize_t n = sys::read(fd, chunk, sizeof chunk);
        if (n < 0) return fail(out.size());
        if (n == 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return {};
}

Status statPath(const std::string& path, struct stat& st) {
    if (sys::stat(path, &st) != 0) return sysError("stat", path, errno);
    return {};
}

Status lstatPath(const std::string& path, struct stat& st) {
    if (sys::lstat(path, &st) != 0) return sysError("lstat", path, errno);
    return {};
}

std::string parentDirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

std::string tempNameFor(const std::string& target, unsigned attempt) {
    // Unpredictable enough to avoid clashes; O_EXCL makes a clash an error, never a reuse.
    static unsigned counter = 0;
    unsigned long long seed = static_cast<unsigned long long>(time(nullptr)) ^
                              (static_cast<unsigned long long>(getpid()) << 20) ^
                              (++counter * 0x9E3779B97F4A7C15ULL) ^ attempt;
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Wherever the target's name fits, the temporary one must too: a last element near the
    // longest a name may be is cut short to leave room for the suffix.
    constexpr size_t kSuffix = 13;  // ".tmp-" and eight characters
    size_t slash = target.find_last_of('/');
    size_t baseLen = slash == std::string::npos ? target.size() : target.size() - slash - 1;
    std::string name = target;
    if (baseLen + kSuffix > NAME_MAX) name.resize(target.size() - (baseLen + kSuffix - NAME_MAX));
    name += ".tmp-";
    for (int i = 0; i < 8; ++i) {
        name.push_back(alphabet[seed % 36]);
        seed /= 36;
    }
    return name;
}

}  // namespace

Status atomicOpen(AtomicFile& f, const std::string& target, mode_t createMode) {
    f.target = target;
    f.fd = -1;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::string temp = tempNameFor(target, attempt);
        int fd = sys::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, createMode);
        if (fd >= 0) {
            f.temp = std::move(temp);
            f.fd = fd;
            return {};
        }
        if (errno != EEXIST) return sysError("open", target, errno);
    }
    return sysError("open", target, EEXIST);
}

Status atomicWrite(AtomicFile& f, std::string_view data) {
    if (!sys::writeAll(f.fd, data.data(), data.size())) return sysError("write", f.target, errno);
    return {};
}

void atomicStartFlush(AtomicFile& f) { (void)sys::startWriteback(f.fd); }

Status atomicCommit(AtomicFile& f) {
    if (sys::fsync(f.fd) != 0) {
        Error e = sysError("close", f.target, errno);
        atomicAbort(f);
        return e;
    }
    int fd = f.fd;
    f.fd = -1;
    if (sys::close(fd) != 0) {
        Error e = sysError("close", f.target, errno);
        atomicAbort(f);
        return e;
    }
    if (sys::rename(f.temp, f.target) != 0) {
        Error e = sysError("open", f.target, errno);
        atomicAbort(f);
        return e;
    }
    f.temp.clear();
    // Flush the directory so the rename itself survives a crash.
    std::string dir = parentDirOf(f.target);
    int dfd = sys::open(dir, O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        sys::fsync(dfd);
        sys::close(dfd);
    }
    return {};
}

void atomicAbort(AtomicFile& f) {
    if (f.fd >= 0) {
        sys::close(f.fd);
        f.fd = -1;
    }
    if (!f.temp.empty()) {
        ::unlink(f.temp.c_str());
        f.temp.clear();
    }
}

}  // namespace brindle
