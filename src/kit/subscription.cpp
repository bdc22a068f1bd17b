/*
 * Computes tick times on a fixed grid anchored at the start, and runs the coroutine that sleeps
 * until each tick, sends f(now) and asks for the next, ending when the wait fails or the sink
 * refuses a message.
 */
#include "kit/subscription.h"

#include <boost/asio/steady_timer.hpp>

#include "platform/runtime.h"

namespace kit {

namespace timer {

std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point start,
                                                std::chrono::steady_clock::duration period,
                                                std::chrono::steady_clock::time_point now) {
    if (period.count() <= 0) return now;
    auto first = start + period;
    if (now < first) return first;
    // Integer division drops the part period: with start 0, period 10 and now 25, periods is 2 and
    // the result 30. At exactly 20 it is also 30, strictly after now.
    auto periods = (now - start) / period;  // whole periods gone by
    return start + (periods + 1) * period;
}

}  // namespace timer

namespace detail {

asio::awaitable<void> timer_body(std::chrono::steady_clock::duration period,
                                 std::function<std::any(std::chrono::steady_clock::time_point)> f, Sink sink) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer t(ex);
    const auto start = std::chrono::steady_clock::now();
    auto next = timer::next_tick(start, period, start);
    for (;;) {
        t.expires_at(next);
        auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        auto now = std::chrono::steady_clock::now();
        if (!sink.send(f(now))) co_return;
        // Reads the clock again, since f and send take time themselves.
        next = timer::next_tick(start, period, std::chrono::steady_clock::now());
    }
}

}  // namespace detail
}  // namespace kit
