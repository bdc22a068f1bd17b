#pragma once
// Streams: a coroutine body that produces items through a sender, run on the async
// runtime; and channels that let any thread feed a stream.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kit {

namespace asio = boost::asio;

// Where a stream body puts its items. send() returns false once nobody listens any
// more (the task was aborted or the subscription dropped); the body should then end.
template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::function<bool(T)> fn) : fn_(std::move(fn)) {}
    bool send(T item) const { return fn_ && fn_(std::move(item)); }

private:
    std::function<bool(T)> fn_;
};

template <class T>
class Stream {
public:
    using Body = std::function<asio::awaitable<void>(Sender<T>)>;
    Stream() = default;
    explicit Stream(Body body) : body_(std::move(body)) {}
    const Body& body() const { return body_; }

    // Each item passes through `f`.
    template <class F>
    auto map(F f) const -> Stream<std::invoke_result_t<F&, T>> {
        using U = std::invoke_result_t<F&, T>;
        Body inner = body_;
        return Stream<U>([inner, f](Sender<U> out) -> asio::awaitable<void> {
            return inner(Sender<T>([out, f](T v) mutable { return out.send(f(std::move(v))); }));
        });
    }

private:
    Body body_;
};

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(asio::any_io_executor ex) : bell(std::move(ex), 1) {}
    std::mutex mutex;
    std::deque<T> queue;
    bool closed = false;
    // Rung on every send and on close; one pending ring is enough to wake the reader.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> bell;

    void ring() { bell.try_send(boost::system::error_code{}); }
};

template <class T>
asio::awaitable<void> drain_channel(std::shared_ptr<ChannelState<T>> st, Sender<T> out) {
    for (;;) {
        std::optional<T> item;
        bool closed = false;
        {
            std::lock_guard lock(st->mutex);
            if (!st->queue.empty()) {
                item.emplace(std::move(st->queue.front()));
                st->queue.pop_front();
            } else {
                closed = st->closed;
            }
        }
        if (item) {
            if (!out.send(std::move(*item))) co_return;
            continue;
        }
        if (closed) co_return;
        auto [ec] = co_await st->bell.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
    }
}

}  // namespace detail

// The feeding end of a channel; copies share it. Sending never blocks. When the last
// copy is destroyed the channel closes and its stream ends after the queued items.
template <class T>
class ChannelSender {
public:
    bool send(T item) const {
        std::lock_guard lock(token_->st->mutex);
        if (token_->st->closed) return false;
        token_->st->queue.push_back(std::move(item));
        token_->st->ring();
        return true;
    }

private:
    struct Token {
        std::shared_ptr<detail::ChannelState<T>> st;
        ~Token() {
            std::lock_guard lock(st->mutex);
            st->closed = true;
            st->ring();
        }
    };
    template <class U>
    friend std::pair<ChannelSender<U>, Stream<U>> channel(asio::any_io_executor ex);
    std::shared_ptr<Token> token_;
};

// An unbounded channel: the sender may be used from any thread, the stream runs on
// the executor given.
template <class T>
std::pair<ChannelSender<T>, Stream<T>> channel(asio::any_io_executor ex) {
    auto st = std::make_shared<detail::ChannelState<T>>(std::move(ex));
    ChannelSender<T> tx;
    tx.token_ = std::make_shared<typename ChannelSender<T>::Token>();
    tx.token_->st = st;
    Stream<T> stream([st](Sender<T> out) { return detail::drain_channel<T>(st, std::move(out)); });
    return {std::move(tx), std::move(stream)};
}

}  // namespace kit
