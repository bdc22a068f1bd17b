/*
 * Hands out window ids from one atomic counter and runs the cancel callbacks of an abortable task.
 */
#include "kit/task.h"

namespace kit {

WindowId WindowId::unique() {
    static std::atomic<std::uint64_t> next{1};
    return WindowId(next.fetch_add(1, std::memory_order_relaxed));
}

namespace detail {

void AbortState::abort() {
    std::vector<std::function<void()>> fs;
    {
        std::lock_guard lock(mutex);
        if (aborted.exchange(true)) return;
        fs.swap(cancellers);
    }
    // Called after the lock is released, so a canceller may call on_abort() or abort() on this
    // state without deadlocking.
    for (auto& f : fs) f();
}

void AbortState::on_abort(std::function<void()> f) {
    {
        std::lock_guard lock(mutex);
        if (!aborted.load()) {
            cancellers.push_back(std::move(f));
            return;
        }
    }
    f();
}

}  // namespace detail
}  // namespace kit
