#include "document/contents.h"

#include <cerrno>

#include "platform/sys.h"
#include "yamltext/literal_skim.h"

namespace brindle {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

Status contentsOf(const FileEntry& entry, std::string& scratch, std::string_view& text) {
    const DeferredContents* d = entry.Contents.Deferred.get();
    if (!d) {
        text = entry.Contents.Inline;
        return {};
    }
    const ReadStream& s = d->file->stream;
    struct stat now {};
    if (sys::fstat(s.fd, &now) != 0) return sysError("read", s.path, errno);
    // Its bytes are read again where the loader found them: only the document it loaded has
    // them there.
    if (!sameFile(now, d->file->loaded))
        return Error{"read " + s.path + ": the document changed after it was loaded", 0};
    int failed = 0;
    auto at = [&](char* buf, size_t n, uint64_t offset) {
        ssize_t got = readAt(s, buf, n, offset);
        if (got < 0) failed = errno;
        return static_cast<long>(got);
    };
    if (!yaml::readDeferred(at, d->where, scratch)) {
        if (failed) return sysError("read", s.path, failed);
        return Error{"read " + s.path + ": the document changed after it was loaded", 0};
    }
    text = scratch;
    return {};
}

size_t contentsSize(const FileEntry& entry) {
    const DeferredContents* d = entry.Contents.Deferred.get();
    return d ? static_cast<size_t>(d->where.size) : entry.Contents.Inline.size();
}

}  // namespace brindle
