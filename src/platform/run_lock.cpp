#include "platform/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include "platform/sys.h"

namespace brindle {

void holdRunLock(const std::string& path) {
    // Read-only, so any user who may read the document may lock it; the descriptor is never
    // closed, and the lock goes with the process however it ends.
    int fd = sys::open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return;
    if (sys::flock(fd, LOCK_EX) != 0) sys::close(fd);
}

}  // namespace brindle
