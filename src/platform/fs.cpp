#include "platform/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/labels.h"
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

namespace {

// Pushes the names of path onto `todo` so that the first name is popped first.
void pushNames(std::vector<std::string>& todo, std::string_view path) {
    size_t end = path.size();
    while (end > 0) {
        size_t slash = path.rfind('/', end - 1);
        size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
        if (end > begin) todo.emplace_back(path.substr(begin, end - begin));
        if (slash == std::string_view::npos) break;
        end = slash;
    }
}

bool readLinkText(const std::string& path, std::string& out) {
    char buf[4096];
    ssize_t n = sys::readlink(path, buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    out.assign(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

bool othersCanRead(const std::string& path) {
    SearchableDirs known;
    return othersCanRead(path, known);
}

bool othersCanRead(const std::string& path, SearchableDirs& known) {
    if (path.empty()) return false;
    std::vector<std::string> todo;  // names still to walk, the next one last
    pushNames(todo, path);
    if (path[0] != '/') {
        char cwd[4096];
        if (sys::getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return false;
        pushNames(todo, cwd);
    }
    struct stat st {};
    if (!known.count("/")) {
        if (sys::stat("/", &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        known.insert("/");
    }
    std::string at = "/";  // the directory reached, free of links; searchable by others
    int links = 0;
    while (!todo.empty()) {
        std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            at = parentDirOf(at);
            continue;
        }
        std::string next = at == "/" ? "/" + name : at + "/" + name;
        if (!todo.empty() && known.count(next)) {
            at = std::move(next);
            continue;
        }
        if (sys::lstat(next, &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            // The link's text is walked in its place, from "/" or from where the link is.
            std::string target;
            if (++links > 40 || !readLinkText(next, target)) return false;
            pushNames(todo, target);
            if (target[0] == '/') at = "/";
            continue;
        }
        // Named users or groups in the file's access list may be the very others kept out
        // (user:nobody:---), or let in a few: either way the file is not for everyone.
        if (todo.empty()) return (st.st_mode & S_IROTH) != 0 && !accessListNamesSomeone(next);
        if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IXOTH) == 0) return false;
        known.insert(next);
        at = std::move(next);
    }
    return false;  // the path ends in "." or "..": a directory
}

std::string parentDirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isEmptyDirectory(const std::string& path) {
    int fd = sys::open(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    DIR* dir = sys::fdopendir(fd);
    if (!dir) {
        sys::close(fd);
        return false;
    }
    bool empty = true;
    while (struct dirent* e = sys::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    if (empty && errno != 0) empty = false;  // a failed read tells nothing
    sys::closedir(dir);
    return empty;
}

}  // namespace brindle
