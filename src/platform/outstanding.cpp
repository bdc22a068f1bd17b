/*
 * Counts the work under way in the whole process, so that exit can wait for it up to a limit. A
 * Work holds one count while its flag is set, and a move hands the flag on, so a piece is counted
 * once. finish() raises the ending flag, then sleeps until the count is zero or time runs out.
 */
#include "platform/outstanding.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform::outstanding {

namespace {

// Beyond the longest wait: the time a piece of work takes once it may start.
constexpr std::chrono::milliseconds kMargin{1000};

struct Count {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t pending = 0;
    std::chrono::milliseconds longest{0};
    std::atomic<bool> ending{false};
};

// Never destroyed: work may still end on other threads while the process exits.
Count& counted() {
    static Count* c = new Count;
    return *c;
}

}  // namespace

Work::Work() : counted_(true) {
    Count& c = counted();
    std::lock_guard lock(c.mutex);
    ++c.pending;
}

Work::Work(Work&& o) noexcept : counted_(std::exchange(o.counted_, false)) {}

Work& Work::operator=(Work&& o) noexcept {
    if (this != &o) {
        // Gives back its own count before taking over the other's; otherwise the old one would
        // stay pending.
        done();
        counted_ = std::exchange(o.counted_, false);
    }
    return *this;
}

Work::~Work() { done(); }

void Work::done() {
    // Clearing the flag first makes a repeated call, or one on a moved-from Work, do nothing.
    if (!std::exchange(counted_, false)) return;
    Count& c = counted();
    std::lock_guard lock(c.mutex);
    if (--c.pending == 0) c.idle.notify_all();
}

void set_wait(std::chrono::milliseconds longest) {
    Count& c = counted();
    std::lock_guard lock(c.mutex);
    c.longest = longest;
}

std::size_t count() {
    Count& c = counted();
    std::lock_guard lock(c.mutex);
    return c.pending;
}

std::size_t finish() {
    Count& c = counted();
    c.ending.store(true);
    std::unique_lock lock(c.mutex);
    // With a longest wait of 5000 ms the deadline is 6000 ms away.
    const auto deadline = std::chrono::steady_clock::now() + c.longest + kMargin;
    c.idle.wait_until(lock, deadline, [&] { return c.pending == 0; });
    return c.pending;
}

bool ending() { return counted().ending.load(); }

}  // namespace platform::outstanding
