#include "platform/read_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"
#include "platform/sys.h"

namespace brindle {

ReadStream::~ReadStream() {
    if (fd >= 0) sys::close(fd);
}

Status openStream(ReadStream& s, const std::string& path) {
    s.path = path;
    s.fd = sys::open(path, O_RDONLY);
    if (s.fd < 0) return sysError("open", path, errno);
    struct stat st {};
    s.regular = sys::fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
    s.size = s.regular ? static_cast<uint64_t>(st.st_size) : 0;
    return {};
}

ssize_t readAt(const ReadStream& s, char* buf, size_t size, uint64_t offset) {
    return sys::pread(s.fd, buf, size, static_cast<off_t>(offset));
}

Status readWhole(ReadStream& s, std::string& out) {
    out.clear();
    if (s.regular && ::lseek(s.fd, 0, SEEK_SET) != 0) return sysError("read", s.path, errno);
    return readOpenFile(s.fd, s.path, out);
}

}  // namespace brindle
