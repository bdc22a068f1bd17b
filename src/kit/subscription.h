#pragma once
// Subscriptions: long-lived event sources. The kit compares the set that
// subscription() returns after every message with the running one by identity: a
// source that stays is kept running, never restarted; one that goes is stopped.

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/event.h"
#include "kit/stream.h"
#include "kit/task.h"
#include "kit/window.h"

namespace kit {

namespace detail {

struct Recipe {
    enum class Kind { Keyboard, WindowClosed, Stream } kind = Kind::Stream;
    std::string identity;
    std::function<std::optional<std::any>(const event::KeyPressed&)> on_key;
    std::function<std::any(WindowId)> on_closed;
    std::function<asio::awaitable<void>(Sink)> run;
};

asio::awaitable<void> timer_body(std::chrono::steady_clock::duration period,
                                 std::function<std::any(std::chrono::steady_clock::time_point)> f, Sink sink);

}  // namespace detail

namespace timer {
// The first tick after `now` of a clock that started at `start`: one period after the
// start at the earliest, and ticks already missed are skipped, not caught up.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point start,
                                                std::chrono::steady_clock::duration period,
                                                std::chrono::steady_clock::time_point now);
}  // namespace timer

template <class Message>
class Subscription {
public:
    Subscription() = default;
    static Subscription none() { return {}; }
    static Subscription batch(std::vector<Subscription> subs) {
        Subscription s;
        for (auto& x : subs)
            for (auto& r : x.recipes_) s.recipes_.push_back(std::move(r));
        return s;
    }

    // Key presses that no widget captured, in any window, auto-repeats included. `f`
    // takes the key and its modifiers, or the whole press (to see `repeat`).
    template <class F>
    static Subscription keyboard(F f) {
        detail::Recipe r;
        r.kind = detail::Recipe::Kind::Keyboard;
        r.identity = "keyboard";
        r.on_key = [f](const event::KeyPressed& press) -> std::optional<std::any> {
            std::optional<Message> msg;
            if constexpr (std::is_invocable_v<const F&, const event::KeyPressed&>)
                msg = f(press);
            else
                msg = f(press.key, press.modifiers);
            if (!msg) return std::nullopt;
            return std::any(std::move(*msg));
        };
        return Subscription(std::move(r));
    }

    // Sends f(now) every period; the first one period after the start.
    template <class F>
    static Subscription every(std::chrono::steady_clock::duration period, F f) {
        detail::Recipe r;
        r.identity = "every:" + std::to_string(period.count());
        std::function<std::any(std::chrono::steady_clock::time_point)> g =
            [f](std::chrono::steady_clock::time_point t) { return std::any(f(t)); };
        r.run = [period, g](detail::Sink sink) { return detail::timer_body(period, g, std::move(sink)); };
        return Subscription(std::move(r));
    }

    // Every item of the stream as a message; `id` names the source.
    static Subscription run(std::string id, Stream<Message> s) {
        detail::Recipe r;
        r.identity = "stream:" + id;
        r.run = [s](detail::Sink sink) {
            return detail::stream_body<Message>(
                s, [](Message m) { return m; }, std::move(sink));
        };
        return Subscription(std::move(r));
    }

    // A window of the application closed.
    template <class F>
    static Subscription window_closed(F f) {
        detail::Recipe r;
        r.kind = detail::Recipe::Kind::WindowClosed;
        r.identity = "window-closed";
        r.on_closed = [f](WindowId id) { return std::any(f(id)); };
        return Subscription(std::move(r));
    }

    const std::vector<detail::Recipe>& recipes() const { return recipes_; }

private:
    explicit Subscription(detail::Recipe r) { recipes_.push_back(std::move(r)); }
    std::vector<detail::Recipe> recipes_;
};

}  // namespace kit
