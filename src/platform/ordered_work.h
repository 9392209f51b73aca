// Work over a list spread over two threads while the caller takes the results in list order:
// what is taken, and when, is the plain loop's; only the work runs ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace brindle {

// How far the work may run past the item being taken: in items, and in bytes as the caller
// weighs them. The item being taken may always be worked on.
struct Ahead {
    size_t items = 64;
    uint64_t bytes = UINT64_MAX;
};

// Runs work(i) for every item, on this thread and on one more, the items started in list
// order, and take(i) on this thread in list order once work(i) has ended. take returns
// false to stop: no later item is started, and the work under way ends before this returns.
// False with nothing done when the list is too short to gain from a second thread, there is
// no second processor, or no thread can be started: the caller then runs its plain loop.
bool workOnTwoThreads(size_t n, Ahead ahead, const std::function<uint64_t(size_t)>& bytesOf,
                      const std::function<void(size_t)>& work,
                      const std::function<bool(size_t)>& take);

#ifdef BRINDLE_TEST_SEAMS
// Tests: Auto as above, One always the plain loop, Two two threads over any list.
enum class WorkThreads { Auto, One, Two };
void setWorkThreads(WorkThreads mode);
#endif

}  // namespace brindle
