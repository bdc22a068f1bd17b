/*
 * Drives the coroutine runtime from a plain test thread, which waits in block_on or on a promise
 * while coroutines run elsewhere. The tests cover blocking jobs and how their values, errors and
 * exceptions travel back, a mutex that stays held while its holder is suspended, and a spawned
 * coroutine that reports through a callback.
 */
#include "platform/runtime.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace rt = platform::runtime;
namespace asio = boost::asio;
using core::AppError;
using core::Result;

TEST(SpawnBlocking, RunsOnTheBlockingPoolAndResumesTheCaller) {
    auto r = rt::block_on([]() -> asio::awaitable<Result<std::thread::id>> {
        co_return co_await rt::spawn_blocking([]() -> Result<std::thread::id> { return std::this_thread::get_id(); });
    }());
    ASSERT_TRUE(r.has_value());
    // The id was taken inside the job, so a difference from the waiting test thread shows the job
    // ran elsewhere.
    EXPECT_NE(*r, std::this_thread::get_id());
}

TEST(SpawnBlocking, AnExceptionBecomesAnOtherError) {
    auto r = rt::block_on([]() -> asio::awaitable<Result<int>> {
        co_return co_await rt::spawn_blocking([]() -> Result<int> { throw std::runtime_error("boom"); });
    }());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(r.error().display(), "store worker panicked: boom");
}

TEST(SpawnBlocking, ErrorsPassThroughUnchanged) {
    auto r = rt::block_on([]() -> asio::awaitable<Result<int>> {
        co_return co_await rt::spawn_blocking([]() -> Result<int> { return AppError::database("locked"); });
    }());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "database error: locked");
}

TEST(AsyncMutex, HoldersNeverOverlapAcrossSuspension) {
    rt::AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::atomic<int> done{0};
    std::promise<void> all;
    constexpr int kTasks = 20;
    for (int i = 0; i < kTasks; ++i) {
        // The lambda is handed over uncalled, so co_spawn keeps the closure and its captured
        // references alive as long as the coroutine runs.
        asio::co_spawn(rt::get().executor(), [&]() -> asio::awaitable<void> {
            auto guard = co_await mutex.lock();
            int now = ++inside;
            int prev = max_inside.load();
            // Raises the maximum to now unless another task stored a higher one; a failed exchange
            // reloads prev.
            while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {}
            // Suspending while the lock is held gives the other tasks a chance to enter, which a
            // broken mutex would allow.
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
            co_await t.async_wait(asio::use_awaitable);
            --inside;
            guard.unlock();
            // The atomic count lets exactly one task see 20; a second set_value would throw.
            if (++done == kTasks) all.set_value();
        }, asio::detached);
    }
    ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(max_inside.load(), 1);
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
    rt::AsyncMutex mutex;
    auto a = mutex.try_lock();
    EXPECT_TRUE(a.owns_lock());
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    a.unlock();
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(Spawn, HandsTheResultToTheCallback) {
    std::promise<int> got;
    rt::spawn<int>([]() -> asio::awaitable<int> { co_return 42; }(), [&](int v) { got.set_value(v); });
    EXPECT_EQ(got.get_future().get(), 42);
}
