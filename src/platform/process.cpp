#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sys.h"

extern char** environ;

namespace brindle {

namespace {

// Executable for this process: a non-directory that the effective ids may run.
int executableError(const std::string& path) {
    struct stat st {};
    if (sys::stat(path, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

void closeFd(int& fd) {
    if (fd >= 0) sys::close(fd);
    fd = -1;
}

// Moves a close-on-exec descriptor above the standard ones, so the child's dup2 onto 0, 1
// and 2 can never clash with it. Returns 0 or the errno; fd is left open either way.
int moveAboveStandard(int& fd) {
    if (fd > 2) return 0;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return errno;
    ::close(fd);
    fd = moved;
    return 0;
}

// A pipe whose ends are both above the standard descriptors and closed on exec.
int makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    for (int i = 0; i < 2; ++i) {
        if (int e = moveAboveStandard(fds[i])) {
            ::close(fds[0]);
            ::close(fds[1]);
            return e;
        }
    }
    return 0;
}

// The child's standard input, opened here rather than in the child: a root without
// /dev/null (a bare chroot or container) is then reported as what it is, not as a failed
// exec of the program.
int openNullInput(int& fd) {
    fd = sys::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    if (int e = moveAboveStandard(fd)) {
        closeFd(fd);
        return e;
    }
    return 0;
}

// Reads both pipes at once until both reach their end, so a child that fills either pipe
// never waits on the other. Returns 0 or the errno of a failed read.
int drain(int outFd, int errFd, ProcessOutput& output) {
    char chunk[64 * 1024];
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = sys::read(fds[i].fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EAGAIN) continue;
                return errno;
            }
            if (n == 0) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
                continue;
            }
            if (i == 0) {
                output.out.append(chunk, static_cast<size_t>(n));
            } else if (output.err.size() < kMaxKeptStderr) {
                // Standard error is never shown; keeping all of it would only cost memory.
                size_t room = kMaxKeptStderr - output.err.size();
                size_t got = static_cast<size_t>(n);
                output.err.append(chunk, got < room ? got : room);
            }
        }
    }
    return 0;
}

std::string signalText(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    if (abbrev) return std::string("signal: SIG") + abbrev;
    return "signal: " + std::to_string(sig);
}

}  // namespace

Status lookPath(const std::string& name, std::string& found) {
    found.clear();
    if (name.find('/') != std::string::npos) {
        if (int e = executableError(name)) return sysError("exec", name, e);
        found = name;
        return {};
    }
    const char* env = getenv("PATH");
    std::string_view path = env ? env : "";
    // An unset or empty PATH lists no directory at all.
    size_t start = 0;
    while (!path.empty() && start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string_view::npos) colon = path.size();
        std::string dir(path.substr(start, colon - start));
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (executableError(candidate) == 0) {
            // Running a program from the working directory by accident is how planted
            // binaries get run; a relative entry that would supply it is refused.
            if (candidate[0] != '/')
                return Error{name + ": found as " + candidate +
                                 " through a relative PATH entry, which is refused",
                             0};
            found = std::move(candidate);
            return {};
        }
        start = colon + 1;
    }
    return Error{name + ": executable file not found in PATH", ENOENT};
}

Status runProgram(const std::string& name, const std::vector<std::string>& args,
                  ProcessOutput& output) {
    output.out.clear();
    output.err.clear();
    std::string path;
    if (Status err = lookPath(name, path); !err.ok()) return err;

    int nullFd = -1;
    if (int e = openNullInput(nullFd)) return sysError("open", "/dev/null", e);
    int outPipe[2], errPipe[2];
    if (int e = makePipe(outPipe)) {
        closeFd(nullFd);
        return sysError("pipe", name, e);
    }
    if (int e = makePipe(errPipe)) {
        closeFd(nullFd);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return sysError("pipe", name, e);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nullFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    // The tool ignores SIGPIPE for itself; the child gets the ordinary disposition back,
    // and no signal blocked, as any program started from a shell would.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipeOnly);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawnErr = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeFd(nullFd);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (spawnErr != 0) {
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        return sysError("exec", path, spawnErr);
    }

    int readErr = drain(outPipe[0], errPipe[0], output);
    // Closing the read ends first lets a child still writing after a failed read end.
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            int e = errno;
            output = ProcessOutput{};
            return sysError("wait", path, e);
        }
    }
    Status result;
    if (readErr != 0) {
        result = sysError("read", path, readErr);
    } else if (WIFSIGNALED(status)) {
        result = Error{signalText(WTERMSIG(status)), 0};
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        result = Error{"exit status " + std::to_string(WEXITSTATUS(status)), 0};
    }
    if (!result.ok()) output = ProcessOutput{};
    return result;
}

}  // namespace brindle
