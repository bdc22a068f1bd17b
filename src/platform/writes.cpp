/*
 * Keeps one process-wide number of writes under way, raised when a Pending is made and lowered
 * once when it is done or destroyed. finish() sets the ending flag, then sleeps on the condition
 * variable until the number reaches zero or the deadline passes.
 */
#include "platform/writes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform::writes {

namespace {

// Beyond the longest wait allowed: the time a write takes once it may start.
constexpr std::chrono::milliseconds kMargin{1000};

struct Count {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t pending = 0;
    std::chrono::milliseconds longest{0};
    std::atomic<bool> ending{false};
};

// Never destroyed: writes may still end on other threads while the process exits.
Count& count() {
    static Count* c = new Count;
    return *c;
}

}  // namespace

Pending::Pending() : counted_(true) {
    Count& c = count();
    std::lock_guard lock(c.mutex);
    ++c.pending;
}

// The count moves with the flag: the source is left uncounted, so its destructor lowers nothing
// and the number stays the same.
Pending::Pending(Pending&& o) noexcept : counted_(std::exchange(o.counted_, false)) {}

Pending& Pending::operator=(Pending&& o) noexcept {
    if (this != &o) {
        done();
        counted_ = std::exchange(o.counted_, false);
    }
    return *this;
}

Pending::~Pending() { done(); }

void Pending::done() {
    if (!std::exchange(counted_, false)) return;
    Count& c = count();
    std::lock_guard lock(c.mutex);
    if (--c.pending == 0) c.idle.notify_all();
}

void allow_wait(std::chrono::milliseconds longest) {
    Count& c = count();
    std::lock_guard lock(c.mutex);
    c.longest = std::max(c.longest, longest);
}

std::size_t on_their_way() {
    Count& c = count();
    std::lock_guard lock(c.mutex);
    return c.pending;
}

std::size_t finish() {
    Count& c = count();
    c.ending.store(true);
    std::unique_lock lock(c.mutex);
    // With a longest wait of 5000 ms the deadline lies 6 seconds ahead; the steady clock keeps it
    // unmoved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + c.longest + kMargin;
    c.idle.wait_until(lock, deadline, [&] { return c.pending == 0; });
    return c.pending;
}

bool ending() { return count().ending.load(); }

}  // namespace platform::writes
