#pragma once
// The async runtime: a multi-threaded executor for network and task bodies, and a
// separate blocking pool for store work, model work and long waits, so a slow call
// never starves the executor. Coroutines are asio::awaitable.

#include "error/error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <fmt/format.h>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform::runtime {

namespace asio = boost::asio;

class Runtime {
public:
    Runtime(std::size_t workers, std::size_t blocking);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
    asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

    // Waits for all queued work to finish and joins the threads.
    void shutdown();

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

// The process-wide runtime, started on first use.
Runtime& get();

// Runs `f` (returning core::Result<T>) on the blocking pool and resumes the caller on
// its own executor. An exception thrown by `f` becomes AppError::Other
// "store worker panicked: {}". A caller cancelled meanwhile (its task aborted) still
// waits for `f`, which cannot be interrupted, and stops at its next co_await: the
// cancellation is not passed on to the pool's side, whose ending would otherwise throw
// out of the pool thread.
template <class F>
auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // Named, not a temporary inside co_await (cmake/Compiler.cmake).
    auto body = [f = std::move(f)]() mutable -> asio::awaitable<R> {
        try {
            co_return f();
        } catch (const std::exception& e) {
            co_return core::AppError::other(fmt::format("store worker panicked: {}", e.what()));
        } catch (...) {
            co_return core::AppError::other("store worker panicked: unknown exception");
        }
    };
    auto token = asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
    co_return co_await asio::co_spawn(get().blocking_executor(), std::move(body), token);
}

// Starts `task` on the runtime's executor and hands its result to `done` on the
// thread that finished it. The GUI layer posts it on to its own thread.
template <class T>
void spawn(asio::awaitable<T> task, std::function<void(T)> done) {
    asio::co_spawn(get().executor(), std::move(task),
                   [done = std::move(done)](std::exception_ptr ep, T value) {
                       if (ep) std::rethrow_exception(ep);  // tasks report failures as values
                       if (done) done(std::move(value));
                   });
}

// Runs `task` to completion on the runtime and returns its value to a blocking caller
// (start-up code and tests).
template <class T>
T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(get().executor(), std::move(task), asio::use_future).get();
}

// A mutex for coroutines: lock() suspends instead of blocking a thread, waiters are
// served first come first served, and the guard may be released on any thread.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                unlock();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { unlock(); }
        void unlock() {
            if (m_) std::exchange(m_, nullptr)->release();
        }
        bool owns_lock() const { return m_ != nullptr; }

    private:
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex();
    asio::awaitable<Guard> lock();
    // Takes the lock only when it is free at once.
    Guard try_lock();

private:
    void release();
    // One slot: a send fills it (lock), a receive empties it (unlock) and lets the
    // oldest waiting send through.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

}  // namespace platform::runtime
