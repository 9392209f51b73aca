// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "platform/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindle {
namespace {

// One list worked on two threads, recording what the caller could see go wrong: an item
// worked twice or never, taken out of order or off the caller's thread, taken before its
// work ended, or worked further ahead of the item being taken than `ahead` allows.
struct WorkRun {
    size_t n;
    Ahead ahead;
    std::vector<uint64_t> bytes;  // each item's weight; empty for none
    size_t stopAt = SIZE_MAX;     // take returns false here

    std::vector<std::atomic<int>> worked;
    std::vector<std::atomic<bool>> ended;
    std::atomic<size_t> takenSoFar{0};
    std::atomic<size_t> running{0};
    std::mutex m;
    std::vector<size_t> takenOrder;
    std::vector<std::string> faults;
    std::thread::id caller = std::this_thread::get_id();

    WorkRun(size_t n, Ahead ahead, std::vector<uint64_t> bytes = {}, size_t stopAt = SIZE_MAX)
        : n(n), ahead(ahead), bytes(std::move(bytes)), stopAt(stopAt), worked(n), ended(n) {}

    uint64_t weight(size_t i) const { return bytes.empty() ? 0 : bytes[i]; }

    void fault(const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        faults.push_back(what);
    }

    bool go() {
        return workOnTwoThreads(
            n, ahead, [&](size_t i) { return weight(i); },
            [&](size_t j) {
                ++running;
                // The bound holds against the items taken when j started; more may have
                // been taken since, which only loosens it.
                size_t taken = takenSoFar.load();
                uint64_t span = 0;
                for (size_t i = taken; i <= j && i < n; ++i) span += weight(i);
                if (j != taken && (j >= taken + ahead.items || span > ahead.bytes))
                    fault("item " + std::to_string(j) + " worked with " + std::to_string(taken) +
                          " taken");
                if (worked[j]++ != 0) fault("item " + std::to_string(j) + " worked twice");
                std::this_thread::sleep_for(std::chrono::microseconds(j % 7 == 0 ? 200 : 5));
                ended[j] = true;
                --running;
            },
            [&](size_t k) {
                if (std::this_thread::get_id() != caller) fault("taken off the caller's thread");
                if (!ended[k]) fault("item " + std::to_string(k) + " taken before its work ended");
                takenOrder.push_back(k);
                takenSoFar = k + 1;
                return k != stopAt;
            });
    }
};

TEST(OrderedWork, EveryItemWorkedOnceAndTakenInListOrderWithinItsLead) {
    struct Case {
        const char* name;
        size_t n;
        Ahead ahead;
        std::vector<uint64_t> bytes;
    };
    std::vector<uint64_t> uneven(200);
    for (size_t i = 0; i < uneven.size(); ++i) uneven[i] = (i * 37) % 11 * 100;
    const Case cases[] = {
        {"one item", 1, {}, {}},
        {"many items, the default lead", 500, {}, {}},
        {"a lead of one item: the one being taken", 100, {1, UINT64_MAX}, {}},
        {"a lead of two items", 100, {2, UINT64_MAX}, {}},
        {"a lead in bytes smaller than most items", 200, {64, 150}, uneven},
        {"a lead in bytes of several items", 200, {64, 2000}, uneven},
    };
    setWorkThreads(WorkThreads::Two);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 3; ++round) {
            WorkRun r(c.n, c.ahead, c.bytes);
            ASSERT_TRUE(r.go());
            EXPECT_EQ(r.faults, std::vector<std::string>{});
            ASSERT_EQ(r.takenOrder.size(), c.n);
            for (size_t i = 0; i < c.n; ++i) {
                EXPECT_EQ(r.takenOrder[i], i);
                EXPECT_EQ(r.worked[i].load(), 1) << i;
            }
        }
    }
    setWorkThreads(WorkThreads::Auto);
}

// A take that says stop: nothing after it is taken, and no work is still running when the
// call returns.
TEST(OrderedWork, StopEndsTheWorkBeforeReturning) {
    setWorkThreads(WorkThreads::Two);
    for (size_t stopAt : {size_t{0}, size_t{5}, size_t{99}}) {
        SCOPED_TRACE(stopAt);
        WorkRun r(100, {8, UINT64_MAX}, {}, stopAt);
        ASSERT_TRUE(r.go());
        EXPECT_EQ(r.faults, std::vector<std::string>{});
        EXPECT_EQ(r.running.load(), 0u);
        ASSERT_EQ(r.takenOrder.size(), stopAt + 1);
        size_t started = 0;
        for (size_t i = 0; i < r.n; ++i) {
            EXPECT_LE(r.worked[i].load(), 1) << i;
            if (r.worked[i].load()) {
                ++started;
                EXPECT_TRUE(r.ended[i].load()) << i;
            }
        }
        // The work ran at most its lead (and the one item a racing start may add) past the stop.
        EXPECT_LE(started, stopAt + 1 + 8 + 1);
    }
    setWorkThreads(WorkThreads::Auto);
}

// Where a second thread cannot pay off, nothing is done and the caller runs its plain loop.
TEST(OrderedWork, ShortListsAndOneThreadLeaveThePlainLoop) {
    struct Case {
        const char* name;
        WorkThreads mode;
        size_t n;
    };
    const Case cases[] = {
        {"one thread asked for", WorkThreads::One, 500},
        {"a list shorter than 32 items", WorkThreads::Auto, 31},
        {"an empty list", WorkThreads::Auto, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setWorkThreads(c.mode);
        WorkRun r(c.n, {});
        EXPECT_FALSE(r.go());
        EXPECT_TRUE(r.takenOrder.empty());
        for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(r.worked[i].load(), 0) << i;
    }
    setWorkThreads(WorkThreads::Auto);
}

}  // namespace
}  // namespace brindle
