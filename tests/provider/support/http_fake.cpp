#include "provider/support/http_fake.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <thread>

namespace test_support {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A percent sign without two hex digits after it is kept as it stands, so "100%" stays "100%".
std::string form_unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the slash. The loop's own increment skips the
            // percent sign and the line below skips the two digits.
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Splits before unescaping, so an escaped "&" or "=" stays inside its name or value. "a=1&&b"
// gives ("a", "1") and ("b", ""), and "a=b=c" gives ("a", "b=c").
Pairs decode_form(std::string_view text) {
    Pairs out;
    while (!text.empty()) {
        auto amp = text.find('&');
        std::string_view item = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            out.emplace_back(form_unescape(item), "");
        } else {
            out.emplace_back(form_unescape(item.substr(0, eq)), form_unescape(item.substr(eq + 1)));
        }
    }
    return out;
}

std::optional<std::string> find_pair(const Pairs& pairs, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [k, v] : pairs) {
        if (k == name) found = v;
    }
    return found;
}

// The name must be given in lower case, as serve() stores it. A missing header and an empty one
// both come back as an empty string.
std::string RecordedRequest::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

struct HttpFake::Impl {
    asio::io_context ctx;
    tcp::acceptor acceptor{ctx};
    std::thread thread;
    mutable std::mutex mutex;
    Handler handler;
    std::vector<RecordedRequest> recorded;
    // Null means plain HTTP. Set before the thread starts and only read afterwards, so it needs no
    // lock.
    std::unique_ptr<asio::ssl::context> tls;

    template <class Stream>
    asio::awaitable<void> serve(Stream& socket) {
        // Lives outside the loop because a read may already have taken in bytes of the next
        // request on the connection.
        boost::beast::flat_buffer buffer;
        for (;;) {
            bhttp::request<bhttp::string_body> req;
            boost::system::error_code ec;
            co_await bhttp::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
            // A closed connection or a request that cannot be parsed ends the session without a
            // reply or a record.
            if (ec) co_return;
            RecordedRequest rec;
            rec.method = std::string(req.method_string());
            rec.target = std::string(req.target());
            auto q = rec.target.find('?');
            rec.path = rec.target.substr(0, q);
            if (q != std::string::npos) rec.query = decode_form(std::string_view(rec.target).substr(q + 1));
            for (const auto& field : req) {
                std::string name(field.name_string());
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // When a header is repeated, the last value replaces the earlier ones.
                rec.headers[name] = std::string(field.value());
            }
            rec.body = req.body();
            Handler h;
            {
                // Recording comes before the reply, so a client that has its answer will find the
                // request in requests(). The handler is copied and then called without the lock,
                // so it may itself call requests() or set_handler().
                std::lock_guard lock(mutex);
                recorded.push_back(rec);
                h = handler;
            }
            FakeReply reply = h ? h(rec) : FakeReply{404, "", "text/plain", false};
            if (reply.stall) {
                // Waiting on a timer suspends only this coroutine; the thread goes on serving
                // other connections while the socket stays open.
                asio::steady_timer forever(ctx, std::chrono::hours(24));
                co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
            res.set(bhttp::field::content_type, reply.content_type);
            // set() replaces a field of the same name, so a reply can override the content type,
            // and of two pairs with one name the last is sent.
            for (const auto& [name, value] : reply.headers) res.set(name, value);
            res.keep_alive(req.keep_alive());
            res.body() = reply.body;
            // Derives Content-Length from the body, so it has to come after the body is assigned.
            res.prepare_payload();
            co_await bhttp::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !req.keep_alive()) co_return;
        }
    }

    asio::awaitable<void> session(tcp::socket socket) {
        if (!tls) {
            co_await serve(socket);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        boost::system::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        co_await serve(stream);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            asio::co_spawn(ctx, session(std::move(socket)), asio::detached);
        }
    }
};

// The context is built before any socket is opened, so an unreadable certificate or key throws
// before the server starts.
HttpFake::HttpFake(Handler handler, const std::string& cert_file, const std::string& key_file)
    : HttpFake(std::move(handler), [&] {
          auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
          ctx->use_certificate_chain_file(cert_file);
          ctx->use_private_key_file(key_file, asio::ssl::context::pem);
          return ctx;
      }()) {}

HttpFake::HttpFake(Handler handler) : HttpFake(std::move(handler), std::unique_ptr<asio::ssl::context>()) {}

// Port 0 asks the system for a free port. The socket is listening before the constructor returns,
// so a client can connect straight away. The thread captures this, which is sound because the
// object cannot be copied and the destructor joins it.
HttpFake::HttpFake(Handler handler, std::unique_ptr<asio::ssl::context> tls) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->tls = std::move(tls);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->ctx.run(); });
}

// stop() abandons waiting coroutines, stalled replies included, but a handler that is already
// running has to return before the join can finish.
HttpFake::~HttpFake() {
    impl_->ctx.stop();
    impl_->thread.join();
}

std::uint16_t HttpFake::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpFake::url(std::string_view path) const {
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port()) + std::string(path);
}

std::vector<RecordedRequest> HttpFake::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

// Takes effect for requests recorded after this; a call in progress keeps its own copy of the old
// handler.
void HttpFake::set_handler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

}  // namespace test_support
