#include "platform/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace brindle
