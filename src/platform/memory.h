#pragma once
// The process's memory policy, in one place: how the allocator is tuned, what is handed
// back to the system and when (only once the program has been idle for a moment, and
// never on the thread that asked), and big values freed away from the main thread.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform::memory {

// The machine's physical memory in bytes, read once per process
// (macOS: `sysctl -n hw.memsize`; Linux: sysconf). Absent when it cannot be read.
std::optional<std::uint64_t> total_bytes();

// Tunes the allocator for the whole process; call it first thing in main, before any
// thread starts (an arena made before it keeps its old settings). Freed memory stays in
// the process instead of going back after every frame (a view of a long list allocates
// and frees the same few hundred kilobytes each time; the idle hand-back returns it),
// and all threads share one arena. Every store call runs on some pool thread and its
// result is freed on another, while a freed block goes back only to the arena it came
// from: with an arena per thread (or a few, dealt out in turn) each whole mailbox's
// list read lands in another arena than the list it replaces, pays a page fault for
// every fresh page, and the memory of the lists before it stays resident beside it
// (a few reads in a row held one list per arena). With one, each read reuses the
// memory of the list freed before it. Where the allocator has no such settings it
// does nothing.
void tune();

// Hands the pages of freed heap memory back to the system, in every malloc arena, and
// keeps every block in use where it is. The allocator keeps freed memory for reuse, so
// after a big value is replaced the process stays as large as at its peak until this
// runs. It walks the free lists of the whole heap, holding each arena while it does:
// run it off the main thread, once things have settled. Where the allocator has no
// such call it does nothing.
void give_back_free_heap();

// A release of what some part keeps only to be quick (a cache, mapped pages) and can
// rebuild, run by the idle hand-back. Dropping it unregisters the release, waiting for
// a run of it that has begun; a release must not drop its own registration.
class Release {
public:
    struct Entry;
    Release() = default;
    explicit Release(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    Release(Release&&) noexcept = default;
    Release& operator=(Release&& o) noexcept;
    ~Release();

private:
    std::shared_ptr<Entry> entry_;
};

// Registers `release` with the process's idle hand-back; it may run on any thread.
[[nodiscard]] Release on_idle(std::function<void()> release);

// Hands memory back once the program has been idle for a while: every release
// registered with on_idle, then the freed heap, on a background thread. The program
// reports each key and message (busy()) and asks again when its timer says the idle
// time is up (poll()). A hand-back that has begun stops at its next step when the
// program gets busy again, so a key never waits for more than one step (a heap trim
// holds the arena it walks); the next idle time does it whole. Used on one thread.
class IdleHandBack {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Duration = std::chrono::milliseconds;

    // The runtime's blocking pool for `background` by default.
    IdleHandBack(Duration idle, Clock clock = std::chrono::steady_clock::now,
                 std::optional<boost::asio::any_io_executor> background = std::nullopt);
    ~IdleHandBack();
    IdleHandBack(const IdleHandBack&) = delete;
    IdleHandBack& operator=(const IdleHandBack&) = delete;

    void busy();
    // Starts the hand-back when the program has been idle for the whole idle time and
    // has not handed back since it was last busy. Otherwise the time still to wait, or
    // nothing when there is nothing to do until the program is busy again.
    std::optional<Duration> poll();

private:
    struct Shared;
    Duration idle_;
    Clock clock_;
    boost::asio::any_io_executor background_;
    std::chrono::steady_clock::time_point last_busy_;
    bool done_ = false;
    std::shared_ptr<Shared> shared_;
};

namespace detail {
struct Held {
    virtual ~Held() = default;
};
template <class T>
struct HeldValue final : Held {
    explicit HeldValue(T&& v) : value(std::move(v)) {}
    T value;
};
void destroy_later(std::unique_ptr<Held> held);
}  // namespace detail

// Destroys `value` on a background thread. For a big value replaced on the main thread
// (a whole mailbox's list takes tens of milliseconds to free): the main thread only
// moves it. The value must own everything it refers to.
template <class T>
    requires(!std::is_lvalue_reference_v<T>)
void release_later(T&& value) {
    detail::destroy_later(std::make_unique<detail::HeldValue<std::remove_cv_t<T>>>(std::move(value)));
}

}  // namespace platform::memory
