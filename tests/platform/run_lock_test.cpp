#include "platform/run_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support.h"

namespace brindle {
namespace {

using testing_support::TempDir;

// A second run of one document waits, without failing, until the first has ended.
TEST(RunLock, ASecondRunWaitsForTheFirst) {
    TempDir dir;
    std::string doc = dir / "doc.yaml";
    testing_support::writeText(doc, "storage: {}\n");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    char c = 0;
    pid_t first = ::fork();
    if (first == 0) {
        holdRunLock(doc);
        (void)!::write(ready[1], "1", 1);
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    pid_t second = ::fork();
    if (second == 0) {
        holdRunLock(doc);
        ::_exit(7);
    }
    ::usleep(200 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second run did not wait";
    ASSERT_EQ(::write(go[1], "1", 1), 1);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// A document that cannot be opened is the load's to report: the lock just returns.
TEST(RunLock, AMissingDocumentIsLeftToTheLoad) {
    TempDir dir;
    holdRunLock(dir / "missing.yaml");
    SUCCEED();
}

}  // namespace
}  // namespace brindle
