#include "platform/ordered_work.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/sys.h"

namespace brindle {

namespace {

// A second thread pays off only over many items; until then the loop stays plain.
constexpr size_t kFromItems = 32;

#ifdef BRINDLE_TEST_SEAMS
WorkThreads threadsMode = WorkThreads::Auto;
#endif

}  // namespace

bool workOnTwoThreads(size_t n, Ahead ahead, const std::function<uint64_t(size_t)>& bytesOf,
                      const std::function<void(size_t)>& work,
                      const std::function<bool(size_t)>& take) {
#ifdef BRINDLE_TEST_SEAMS
    if (threadsMode == WorkThreads::One) return false;
    if (threadsMode == WorkThreads::Auto && (n < kFromItems || sys::usableCpus() < 2)) return false;
#else
    if (n < kFromItems || sys::usableCpus() < 2) return false;
#endif

    std::vector<uint64_t> upTo(n + 1, 0);  // the weight of the items before each
    for (size_t i = 0; i < n; ++i) upTo[i + 1] = upTo[i] + bytesOf(i);

    std::mutex m;
    std::condition_variable cv;
    size_t next = 0;      // the first item nobody has started
    size_t taken = 0;     // items taken
    bool stopped = false;
    std::vector<char> done(n, 0);
    auto mayStart = [&] {
        return !stopped && next < n &&
               (next == taken ||
                (next < taken + ahead.items && upTo[next + 1] - upTo[taken] <= ahead.bytes));
    };
    auto startAndWork = [&](std::unique_lock<std::mutex>& lock) {
        size_t j = next++;
        lock.unlock();
        work(j);
        lock.lock();
        done[j] = 1;
        cv.notify_all();
    };

    std::thread helper;
    try {
        helper = std::thread([&] {
            std::unique_lock<std::mutex> lock(m);
            for (;;) {
                cv.wait(lock, [&] { return stopped || next >= n || mayStart(); });
                if (stopped || next >= n) return;
                startAndWork(lock);
            }
        });
    } catch (const std::system_error&) {
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        std::unique_lock<std::mutex> lock(m);
        while (!done[k]) {
            if (mayStart())
                startAndWork(lock);
            else
                cv.wait(lock, [&] { return done[k] || mayStart(); });
        }
        lock.unlock();
        bool more = take(k);
        lock.lock();
        taken = k + 1;
        stopped = !more;
        cv.notify_all();
        if (stopped) break;
    }
    helper.join();
    return true;
}

#ifdef BRINDLE_TEST_SEAMS
void setWorkThreads(WorkThreads mode) { threadsMode = mode; }
#endif

}  // namespace brindle
