#include "platform/memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#endif

namespace platform::memory {

namespace {

std::optional<std::uint64_t> read_total() {
#if defined(__APPLE__)
    FILE* p = popen("/usr/sbin/sysctl -n hw.memsize", "r");
    if (!p) return std::nullopt;
    char buf[64] = {};
    std::string out = fgets(buf, sizeof buf, p) ? buf : "";
    pclose(p);
    try {
        return std::stoull(out);
    } catch (...) {
        return std::nullopt;
    }
#else
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
#endif
}

}  // namespace

std::optional<std::uint64_t> total_bytes() {
    static const std::optional<std::uint64_t> total = read_total();
    return total;
}

void tune() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        mallopt(M_ARENA_MAX, 1);
        // No fast bins: a small block freed goes back into the heap at once, beside its
        // neighbours. With them, a whole mailbox's list freed (off the main thread) left a
        // million blocks in them, and the next large request, often the main thread's,
        // merged them all back while holding the arena: a key waited a third of a second.
        mallopt(M_MXFAST, 0);
    });
#endif
}

namespace {

#ifdef __GLIBC__
// The heap's free runs of a slice or more are handed back one slice at a time, outside
// the allocator's lock: each slice is taken with malloc (which holds the arena only to
// find it), its whole pages are dropped, and every slice goes back to the heap at the
// end, its pages no longer resident. malloc_trim does that for the whole heap while it
// holds the arena: after a whole mailbox's list was freed that held it for 80 ms, and a
// key that asked for memory meanwhile waited as long. What is left for it afterwards
// is the small runs and pages already dropped.
//
// Large slices first, then smaller ones for the runs left: malloc_trim's time goes in a
// system call for every free run of a page or more.
constexpr std::size_t kSlices[] = {std::size_t{4} << 20, std::size_t{256} << 10, std::size_t{16} << 10};

// Runs of `slice` or more; false when `go_on` said to stop before the last slice.
bool drop_free_runs(std::size_t slice, const std::function<bool()>& go_on) {
    // Never more than the heap has free: where the heap cannot grow in place, malloc maps
    // new memory without moving the break, and that must not be mistaken for free runs.
    const std::size_t free_bytes = mallinfo2().fordblks;
    if (free_bytes < slice) return true;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The slices taken, each holding the one taken before it in its first bytes: a list
    // of them in a block of its own would stay in use in the thread's cache.
    void* taken = nullptr;
    bool whole = true;
    for (std::size_t n = 1; n * slice <= free_bytes; ++n) {
        if (!go_on()) {
            whole = false;
            break;
        }
        void* const brk = sbrk(0);
        void* p = std::malloc(slice);
        if (!p) break;
        if (sbrk(0) != brk) {
            // The heap grew for it: no free run of a slice is left.
            std::free(p);
            break;
        }
        std::memcpy(p, &taken, sizeof taken);
        taken = p;
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t from = (at + sizeof taken + page - 1) & ~(page - 1), to = (at + slice) & ~(page - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    while (taken) {
        void* next = nullptr;
        std::memcpy(&next, taken, sizeof next);
        std::free(taken);
        taken = next;
    }
    return whole;
}
#endif

// Hands back the free heap while `go_on` holds, checked between slices.
void give_back_free_heap_while(const std::function<bool()>& go_on) {
#ifdef __GLIBC__
    for (std::size_t slice : kSlices)
        if (!drop_free_runs(slice, go_on)) return;
    if (go_on()) malloc_trim(0);
#else
    (void)go_on;
#endif
}

}  // namespace

void give_back_free_heap() {
    give_back_free_heap_while([] { return true; });
}

// ---- the idle hand-back

struct Release::Entry {
    std::mutex mu;  // held while the release runs
    std::function<void()> release;
};

namespace {

struct Registry {
    std::mutex mu;
    std::vector<std::shared_ptr<Release::Entry>> entries;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: a Release may outlive static destruction
    return *r;
}

std::vector<std::shared_ptr<Release::Entry>> registered() {
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    return r.entries;
}

void unregister(const std::shared_ptr<Release::Entry>& entry) {
    {
        std::lock_guard lk(entry->mu);
        entry->release = nullptr;
    }
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    std::erase(r.entries, entry);
}

}  // namespace

Release& Release::operator=(Release&& o) noexcept {
    if (this != &o) {
        if (entry_) unregister(entry_);
        entry_ = std::move(o.entry_);
    }
    return *this;
}

Release::~Release() {
    if (entry_) unregister(entry_);
}

Release on_idle(std::function<void()> release) {
    auto entry = std::make_shared<Release::Entry>();
    entry->release = std::move(release);
    Registry& r = registry();
    std::lock_guard lk(r.mu);
    r.entries.push_back(entry);
    return Release(std::move(entry));
}

struct IdleHandBack::Shared {
    // Moves on with every busy(): a hand-back that began before stops at its next step.
    std::atomic<std::uint64_t> busy{0};
    std::atomic<bool> running{false};
};

IdleHandBack::IdleHandBack(Duration idle, Clock clock, std::optional<boost::asio::any_io_executor> background)
    : idle_(idle),
      clock_(std::move(clock)),
      background_(background ? *background : boost::asio::any_io_executor(runtime::get().blocking_executor())),
      last_busy_(clock_()),
      shared_(std::make_shared<Shared>()) {}

IdleHandBack::~IdleHandBack() { shared_->busy.fetch_add(1); }

void IdleHandBack::busy() {
    last_busy_ = clock_();
    done_ = false;
    shared_->busy.fetch_add(1);
}

std::optional<IdleHandBack::Duration> IdleHandBack::poll() {
    if (done_) return std::nullopt;
    const auto quiet = clock_() - last_busy_;
    if (quiet < idle_) return std::chrono::ceil<Duration>(idle_ - quiet);
    // The last one, cut short by a key, is still at its step.
    if (shared_->running.exchange(true)) return idle_;
    done_ = true;
    boost::asio::post(background_, [shared = shared_, since = shared_->busy.load()] {
        auto idle = [&] { return shared->busy.load() == since; };
        for (const auto& entry : registered()) {
            if (!idle()) break;
            std::lock_guard lk(entry->mu);
            if (entry->release) entry->release();
        }
        give_back_free_heap_while(idle);
        shared->running.store(false);
    });
    return std::nullopt;
}

namespace detail {

void destroy_later(std::unique_ptr<Held> held) {
    boost::asio::post(runtime::get().blocking_executor(), [held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace detail

}  // namespace platform::memory
