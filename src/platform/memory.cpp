#include "platform/memory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"

#ifdef __GLIBC__
#include <malloc.h>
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

void give_back_free_heap() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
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
        if (idle()) give_back_free_heap();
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
