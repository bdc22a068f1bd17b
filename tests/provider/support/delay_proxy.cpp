/*
 * Relays loopback TCP connections and holds each chunk back until its due time. A single thread
 * runs the io_context, so links, queues and the count of open connections are touched by that
 * thread alone and need no lock. For each accepted connection, relay() dials the target and starts
 * a reader and a writer per direction, which hand chunks over through a queue and wake each other
 * with signals. A shared Link keeps the sockets alive until the last of these coroutines has
 * ended, and whichever of them closes it ends the others.
 */
#include "support/delay_proxy.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <string>
#include <thread>

namespace imap_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Wakes a waiting coroutine: a timer that never expires, cancelled to notify.
struct Signal {
    explicit Signal(asio::io_context& io) : timer(io, Clock::time_point::max()) {}
    asio::steady_timer timer;
    void notify() { timer.cancel(); }
    // Returns at the deadline or on notify(), and the swallowed error does not tell which, so
    // callers check their condition again in a loop. A notify() with nobody waiting is lost. That
    // does no harm because a waiter checks its state just before it suspends, on the same thread.
    // Setting the expiry cancels a wait already pending, so a signal serves one waiter: the writer
    // on data, the reader on space.
    asio::awaitable<void> wait_until(Clock::time_point t) {
        timer.expires_at(t);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
};

}  // namespace

struct DelayProxy::Impl {
    Impl(std::uint16_t target, DelayOptions o) : target_port(target), options(o), acceptor(io), end_of_life(io) {}

    asio::io_context io;
    std::uint16_t target_port;
    DelayOptions options;
    tcp::acceptor acceptor;
    asio::steady_timer end_of_life;
    std::thread thread;
    // Atomic because bytes() reads it from the caller's thread while the relay thread adds to it.
    std::atomic<std::uint64_t> bytes{0};
    int open = 0;

    struct Direction {
        explicit Direction(asio::io_context& io) : data(io), space(io) {}
        struct Chunk {
            Clock::time_point due;
            std::string bytes;
        };
        std::deque<Chunk> queue;
        // Bytes read but not yet written out. A chunk still counts while it is being sent, after
        // it has left the queue.
        std::size_t buffered = 0;
        bool done_reading = false;
        Signal data, space;
    };

    // One relayed connection: two sockets and a queue per direction.
    struct Link {
        explicit Link(asio::io_context& io) : client(io), server(io), watchdog(io), up(io), down(io) {}
        tcp::socket client, server;
        asio::steady_timer watchdog;
        Direction up, down;  // client to server, server to client
        Clock::time_point last_activity = Clock::now();
        bool closed = false;
        // May be called repeatedly; later calls do nothing. Closing the sockets makes pending
        // reads and writes fail, and the notifications wake coroutines waiting on a queue, so that
        // all of them see closed and finish.
        void close() {
            if (closed) return;
            closed = true;
            boost::system::error_code ec;
            client.close(ec);
            server.close(ec);
            watchdog.cancel();
            for (auto* d : {&up, &down}) {
                d->data.notify();
                d->space.notify();
            }
        }
    };

    asio::awaitable<void> reader(std::shared_ptr<Link> link, tcp::socket& from, Direction* d,
                                 Clock::time_point not_before) {
        // Integer milliseconds, so an odd round trip is cut: 5 ms gives 2 ms each way.
        const auto half = options.rtt / 2;
        char buf[16384];
        while (!link->closed) {
            // The limit is tested before a read, not after, so one read can carry the total past
            // it by at most 16383 bytes.
            while (d->buffered >= options.max_buffered && !link->closed)
                co_await d->space.wait_until(Clock::time_point::max());
            boost::system::error_code ec;
            std::size_t n =
                co_await from.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            auto now = Clock::now();
            link->last_activity = now;
            // With a round trip of 100 ms and a connection accepted at 0, client bytes read at 10
            // ms are due at max(10, 100) + 50 = 150 ms; an answer read at 152 ms is due at 202 ms.
            // Due times never decrease within a queue, so the writer need only look at the front.
            d->queue.push_back({std::max(now, not_before) + half, std::string(buf, n)});
            d->buffered += n;
            d->data.notify();
        }
        // The writer tests for an empty queue before this flag, so chunks already read are still
        // delivered after the sender has finished.
        d->done_reading = true;
        d->data.notify();
    }

    asio::awaitable<void> writer(std::shared_ptr<Link> link, tcp::socket& to, Direction* d) {
        while (!link->closed) {
            if (d->queue.empty()) {
                if (d->done_reading) break;
                co_await d->data.wait_until(Clock::time_point::max());
                continue;
            }
            if (d->queue.front().due > Clock::now()) {
                // A newly queued chunk can end this wait early; the loop then compares the due
                // time again.
                co_await d->data.wait_until(d->queue.front().due);
                continue;
            }
            // Moved into the coroutine's own frame, as the bytes must stay in place until
            // async_write completes.
            auto chunk = std::move(d->queue.front());
            d->queue.pop_front();
            boost::system::error_code ec;
            co_await asio::async_write(to, asio::buffer(chunk.bytes), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            bytes += chunk.bytes.size();
            d->buffered -= chunk.bytes.size();
            d->space.notify();
            link->last_activity = Clock::now();
        }
        // One side is done: end the whole connection, as a half-closed IMAP session
        // is of no use.
        link->close();
    }

    // Looks once a second, so an idle link is closed up to about a second after its limit. Traffic
    // in either direction counts as activity. close() cancels the timer, which ends this loop
    // without waiting out the second.
    asio::awaitable<void> watch(std::shared_ptr<Link> link) {
        while (!link->closed) {
            link->watchdog.expires_after(std::chrono::seconds(1));
            boost::system::error_code ec;
            co_await link->watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (Clock::now() - link->last_activity > options.idle_limit) link->close();
        }
    }

    asio::awaitable<void> relay(tcp::socket accepted) {
        auto link = std::make_shared<Link>(io);
        link->client = std::move(accepted);
        ++open;
        // A connection costs a round trip before its first byte can go out.
        const auto accepted_at = Clock::now();
        boost::system::error_code ec;
        tcp::endpoint target(asio::ip::address_v4::loopback(), target_port);
        co_await link->server.async_connect(target, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            link->close();
            --open;
            co_return;
        }
        link->client.set_option(tcp::no_delay(true), ec);
        link->server.set_option(tcp::no_delay(true), ec);
        // Only the client's direction gets a not_before, one round trip after the accept. The
        // coroutines hold references into the link, and their own shared_ptr copies keep those
        // valid.
        asio::co_spawn(io, reader(link, link->client, &link->up, accepted_at + options.rtt), asio::detached);
        asio::co_spawn(io, writer(link, link->server, &link->up), asio::detached);
        asio::co_spawn(io, reader(link, link->server, &link->down, Clock::time_point::min()), asio::detached);
        asio::co_spawn(io, writer(link, link->client, &link->down), asio::detached);
        co_await watch(link);
        --open;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // A connection over the limit is accepted and closed at once, so the client sees an
            // end of stream instead of hanging.
            if (open >= options.max_connections) {
                sock.close(ec);
                continue;
            }
            asio::co_spawn(io, relay(std::move(sock)), asio::detached);
        }
    }
};

// Port 0 lets the system choose a free port, which is read back before the thread starts. The
// accept loop and the lifetime timer are also set up first, so run() has work and does not return
// immediately.
DelayProxy::DelayProxy(std::uint16_t target_port, DelayOptions options)
    : impl_(std::make_unique<Impl>(target_port, options)) {
    tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->end_of_life.expires_after(options.lifetime);
    impl_->end_of_life.async_wait([io = &impl_->io](boost::system::error_code ec) {
        if (!ec) io->stop();
    });
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The thread uses the Impl through a plain pointer, so it has to be joined before impl_ is
// released.
DelayProxy::~DelayProxy() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint64_t DelayProxy::bytes() const { return impl_->bytes.load(); }

}  // namespace imap_test
