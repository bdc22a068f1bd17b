/*
 * Answers HTTP requests on loopback with blocking sockets: Beast parses the request, while
 * responses are written as raw text so that their headers and framing can be wrong or incomplete
 * on purpose. An accept thread gives each connection its own worker, which copies the current
 * settings, chooses a response and sends the body in pieces. Settings, request log and the worker
 * and socket lists share one mutex. Shutdown depends on order: flag and wake the threads, join the
 * accept thread, then join the workers.
 */
#include "ai/support/hub_fake.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <list>

namespace test_support {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// The io_context is declared first so that it is destroyed last, after the acceptor and sockets
// that refer to it. It is never run, since the calls made on them are synchronous.
struct HubFake::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    mutable std::mutex m;
    std::condition_variable cv;
    bool stopping = false;
    // Stays true after release(), so later responses pass the same hold point without waiting
    // until hold_at() is called again.
    bool released = false;
    Mode mode = Mode::Ranges;
    std::optional<std::size_t> cut;
    std::optional<std::size_t> hold;
    std::vector<Seen> seen;
    std::list<std::thread> workers;
    std::list<std::shared_ptr<tcp::socket>> sockets;

    // Worker thread body, one request per connection. Exceptions must end here, because one
    // escaping a std::thread would terminate the test process.
    void serve(const std::string& file, std::shared_ptr<tcp::socket> sock) {
        try {
            boost::beast::flat_buffer buf;
            http::request<http::string_body> req;
            http::read(*sock, buf, req);
            std::optional<std::string> range;
            if (auto it = req.find(http::field::range); it != req.end()) range = std::string(it->value());
            Mode md;
            std::optional<std::size_t> cut_at, hold_at;
            {
                // Logging and copying the settings happen under one lock and before any reply, so
                // a client that has an answer finds its request in the log, and a later setter
                // does not alter this response.
                std::lock_guard lock(m);
                seen.push_back({std::string(req.target()), range});
                md = mode;
                cut_at = cut;
                hold_at = hold;
            }
            std::string target(req.target());
            if (md == Mode::Redirect && target.rfind("/cdn/", 0) != 0) {
                std::string page = "<html>moved</html>";
                write_head(*sock, 302, {"Location: /cdn/file.gguf", fmt::format("Content-Length: {}", page.size())});
                asio::write(*sock, asio::buffer(page));
                return finish(*sock);
            }
            if (md == Mode::Redirect) md = Mode::Ranges;
            if (md == Mode::NotFound) {
                std::string page = "Entry not found";
                write_head(*sock, 404, {fmt::format("Content-Length: {}", page.size())});
                asio::write(*sock, asio::buffer(page));
                return finish(*sock);
            }
            if (md == Mode::Html) {
                std::string page = "<!doctype html><html><body>Sign in to continue</body></html>";
                write_head(*sock, 200, {"Content-Type: text/html", fmt::format("Content-Length: {}", page.size())});
                send_body(*sock, page, cut_at, hold_at, false);
                return finish(*sock);
            }
            std::optional<std::size_t> start;
            // Accepts just the open-ended form: "bytes=100-" has 10 characters, so substr(6, 3)
            // gives "100". A closed range such as "bytes=0-99" leaves start empty and gets the
            // whole file.
            if (range && range->rfind("bytes=", 0) == 0 && range->back() == '-')
                start = std::stoull(range->substr(6, range->size() - 7));
            if (md == Mode::Chunked) {
                write_head(*sock, 200, {"Transfer-Encoding: chunked"});
                send_body(*sock, file, cut_at, hold_at, true);
                return finish(*sock);
            }
            if (start && (md == Mode::Ranges || md == Mode::WrongRange)) {
                if (*start >= file.size()) {
                    write_head(*sock, 416, {fmt::format("Content-Range: bytes */{}", file.size()), "Content-Length: 0"});
                    return finish(*sock);
                }
                // For a 10-byte file and "bytes=4-", Ranges sends "bytes 4-9/10" with 6 bytes,
                // while WrongRange sends "bytes 0-9/10" with all 10.
                std::size_t from = md == Mode::WrongRange ? 0 : *start;
                std::string part = file.substr(from);
                write_head(*sock, 206,
                           {fmt::format("Content-Range: bytes {}-{}/{}", from, file.size() - 1, file.size()),
                            fmt::format("Content-Length: {}", part.size())});
                send_body(*sock, part, cut_at, hold_at, false);
                return finish(*sock);
            }
            write_head(*sock, 200, {fmt::format("Content-Length: {}", file.size())});
            send_body(*sock, file, cut_at, hold_at, false);
            finish(*sock);
        } catch (const std::exception&) {
            // The client went away or the server is stopping.
        }
    }

    static void write_head(tcp::socket& s, int status, std::vector<std::string> headers) {
        std::string head = fmt::format("HTTP/1.1 {} X\r\nConnection: close\r\n", status);
        for (auto& h : headers) head += h + "\r\n";
        head += "\r\n";
        asio::write(s, asio::buffer(head));
    }

    static void finish(tcp::socket& s) {
        boost::system::error_code ec;
        s.shutdown(tcp::socket::shutdown_send, ec);
        // Wait for the client to close, so every byte reaches it.
        char c;
        s.read_some(asio::buffer(&c, 1), ec);
    }

    // Cut and hold count bytes of this response's body, not file offsets. Each piece is at most
    // 4096 bytes and stops exactly at the next mark: with 10,000 bytes and a hold at 5000 it sends
    // 4096 and 904, waits, then sends 4096 and 904. A cut at the same count wins over the hold,
    // and a cut at or past the end has no effect.
    void send_body(tcp::socket& s, const std::string& body, std::optional<std::size_t> cut_at,
                   std::optional<std::size_t> hold_at, bool chunked) {
        std::size_t sent = 0;
        while (sent < body.size()) {
            std::size_t limit = body.size();
            if (cut_at && sent < *cut_at) limit = std::min(limit, *cut_at);
            if (hold_at && sent < *hold_at) limit = std::min(limit, *hold_at);
            if (cut_at && sent >= *cut_at) {
                boost::system::error_code ec;
                s.close(ec);
                return;
            }
            if (hold_at && sent == *hold_at) {
                std::unique_lock lock(m);
                // The predicate also covers a release() that came before this point, and lets the
                // destructor end the wait.
                cv.wait(lock, [&] { return released || stopping; });
                if (stopping) return;
                hold_at.reset();
                continue;
            }
            std::size_t n = std::min<std::size_t>(4096, limit - sent);
            if (chunked) {
                std::string h = fmt::format("{:x}\r\n", n);
                asio::write(s, asio::buffer(h));
                asio::write(s, asio::buffer(body.data() + sent, n));
                // The explicit length leaves out the literal's terminating NUL, which would
                // corrupt the chunk framing.
                asio::write(s, asio::buffer("\r\n", 2));
            } else {
                asio::write(s, asio::buffer(body.data() + sent, n));
            }
            sent += n;
        }
        if (cut_at && sent >= *cut_at && sent < body.size()) return;
        if (chunked) asio::write(s, asio::buffer("0\r\n\r\n", 5));
    }
};

HubFake::HubFake(std::string body) : body_(std::move(body)), impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system pick a free port, which address() reads back. Listening starts before
    // the thread does, so clients can connect once the constructor returns.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->accept_thread = std::thread([this] {
        for (;;) {
            auto sock = std::make_shared<tcp::socket>(impl_->io);
            boost::system::error_code ec;
            impl_->acceptor.accept(*sock, ec);
            // Taken after the blocking accept. Checking `stopping` and registering the socket
            // under one lock means a connection is either in the list the destructor shuts down or
            // is dropped here.
            std::lock_guard lock(impl_->m);
            if (ec || impl_->stopping) return;
            impl_->sockets.push_back(sock);
            impl_->workers.emplace_back([this, sock] { impl_->serve(body_, sock); });
        }
    });
}

HubFake::~HubFake() {
    const auto port = impl_->acceptor.local_endpoint().port();
    {
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
        boost::system::error_code ec;
        for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    }
    impl_->cv.notify_all();
    // Wake the blocking accept with one last connection; it sees `stopping` and ends.
    {
        asio::io_context io;
        tcp::socket s(io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
    }
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
    // Joined without the mutex, because a worker may still need it to finish. The list can no
    // longer grow, as the accept thread has ended.
    for (auto& w : impl_->workers) w.join();
}

std::string HubFake::address() const {
    return fmt::format("http://127.0.0.1:{}", impl_->acceptor.local_endpoint().port());
}

void HubFake::set_mode(Mode mode) {
    std::lock_guard lock(impl_->m);
    impl_->mode = mode;
}

void HubFake::cut_after(std::optional<std::size_t> bytes) {
    std::lock_guard lock(impl_->m);
    impl_->cut = bytes;
}

// Rearms the gate, so call it before the request that should stop; a response already under way
// keeps the hold point it copied.
void HubFake::hold_at(std::optional<std::size_t> bytes) {
    std::lock_guard lock(impl_->m);
    impl_->hold = bytes;
    impl_->released = false;
}

void HubFake::release() {
    {
        std::lock_guard lock(impl_->m);
        impl_->released = true;
    }
    impl_->cv.notify_all();
}

std::vector<HubFake::Seen> HubFake::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->seen;
}

}  // namespace test_support
