/*
 * Runs a scripted SMTP submission dialogue on a loopback port, with one background thread driving
 * an io_context. The constructor has a certificate issued, binds and listens, then starts the
 * thread; an accept loop spawns one session coroutine per connection. Each session walks its
 * client through greeting, optional TLS upgrade, authentication, envelope and data, with the
 * configured options choosing where it refuses, defers, delays or hangs up. What the sessions
 * observe lands in vectors and counters behind one mutex, and the public accessors return copies
 * taken under that mutex, so a test may query them while sessions run.
 */
#include "smtp_server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "provider/base64.h"
#include "test_ca.h"

namespace test_support::smtp {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// ---- protocol helpers ---------------------------------------------------------------

std::string upper_word(std::string_view line) {
    // Without a space, find gives npos and substr keeps the whole line, so "quit" becomes "QUIT"
    // and "rcpt TO:<a@b>" becomes "RCPT".
    std::string w(line.substr(0, line.find(' ')));
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::toupper(c); });
    return w;
}

// "MAIL FROM:<a@b> SIZE=10" gives "a@b".
std::string bracketed(std::string_view line) {
    // In the example '<' is at 10 and '>' at 14, so 3 characters are taken from position 11. The
    // search for '>' starts at '<', so an earlier '>' is ignored. An empty address "<>" and a line
    // without brackets both give "".
    std::size_t lt = line.find('<');
    std::size_t gt = line.find('>', lt);
    if (lt == std::string_view::npos || gt == std::string_view::npos) return {};
    return std::string(line.substr(lt + 1, gt - lt - 1));
}

}  // namespace

// State shared by the server's thread and the test's threads. Members are destroyed in reverse
// order, so io has to stay declared before the acceptor that is built on it.
struct Server::Impl {
    Options options;
    TempDir dir;
    std::unique_ptr<TestCa> ca;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::uint16_t port = 0;

    // Guards the counters and vectors below; the sessions also take it to count down
    // drop_after_data and defer_data.
    mutable std::mutex mutex;
    int connections = 0;
    int open_sessions = 0;
    std::vector<std::string> commands;
    std::vector<std::string> auth_strings;
    std::vector<Message> messages;

    // Runs f with the mutex held. f must neither block nor call a Server accessor that locks,
    // since the mutex is not recursive.
    template <class F>
    void locked(F f) {
        std::lock_guard lock(mutex);
        f();
    }

    // Accepts until async_accept reports an error, such as the acceptor being closed. Sessions are
    // spawned detached, so a slow one does not hold up the next accept.
    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(io);
            co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // Counted before the session is spawned, so wait_until_closed cannot see zero between
            // the accept and the session's first step.
            locked([&] {
                ++connections;
                ++open_sessions;
            });
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    // One client's dialogue. `authed` and `current` carry the protocol state: `current` is set
    // only by an accepted MAIL, which needs `authed`, so RCPT and DATA need to check only
    // `current`. Leaving the loop by any path leads to the close and the count-down at the end.
    asio::awaitable<void> session(tcp::socket socket) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        bool secure = false;
        std::string buffer;

        // Takes the text by value so that it lives in the coroutine frame until the write is done.
        // Before the handshake it writes to the raw socket under the TLS stream. A failed write
        // throws and ends the session through the catch below.
        auto write = [&](std::string text) -> asio::awaitable<void> {
            if (secure) {
                co_await asio::async_write(stream, asio::buffer(text), asio::use_awaitable);
            } else {
                co_await asio::async_write(stream.next_layer(), asio::buffer(text), asio::use_awaitable);
            }
        };
        // Gives the next line without its CRLF, or nullopt once the read fails, which ends the
        // loops that call it.
        auto read_line = [&]() -> asio::awaitable<std::optional<std::string>> {
            boost::system::error_code ec;
            auto token = asio::redirect_error(asio::use_awaitable, ec);
            std::size_t n =
                secure
                    ? co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n", token)
                    : co_await asio::async_read_until(stream.next_layer(), asio::dynamic_buffer(buffer), "\r\n", token);
            if (ec) co_return std::nullopt;
            // n counts up to and including the delimiter: for "NOOP\r\n" it is 6, so 4 characters
            // are kept. The read may have fetched more than one line; erasing just n bytes leaves
            // the rest for the next call.
            std::string line = buffer.substr(0, n - 2);
            buffer.erase(0, n);
            co_return line;
        };

        try {
            co_await write("220 localhost ESMTP test server\r\n");
            bool authed = false;
            std::optional<Message> current;
            while (auto line = co_await read_line()) {
                locked([&] { commands.push_back(*line); });
                std::string verb = upper_word(*line);
                if (verb == "EHLO" || verb == "HELO") {
                    std::string reply = "250-localhost at your service\r\n";
                    // AUTH is advertised only where it will be accepted: after TLS, or in the
                    // clear when STARTTLS is not offered. "250-" marks a line with more to follow
                    // and "250 " the last one.
                    if (!secure && options.offer_starttls) reply += "250-STARTTLS\r\n";
                    if (secure || !options.offer_starttls) reply += "250-AUTH XOAUTH2 OAUTHBEARER\r\n";
                    reply += "250-8BITMIME\r\n250 SIZE 35882577\r\n";
                    co_await write(reply);
                } else if (verb == "STARTTLS") {
                    if (secure || !options.offer_starttls) {
                        co_await write("502 5.5.1 STARTTLS not available\r\n");
                        continue;
                    }
                    // The go-ahead must leave in the clear before the handshake starts, and
                    // `secure` changes only after it succeeds, because both helpers pick their
                    // stream by that flag.
                    co_await write("220 2.0.0 Ready to start TLS\r\n");
                    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
                    secure = true;
                    buffer.clear();  // nothing sent in the clear carries over
                    authed = false;
                    current.reset();
                } else if (verb == "AUTH") {
                    // "AUTH XOAUTH2 abc" gives rest "XOAUTH2 abc", mech "XOAUTH2" and response
                    // "abc". A bare "AUTH" leaves mech empty and ends in the 504 reply.
                    std::string rest = line->size() > 5 ? line->substr(5) : std::string();
                    std::string mech = upper_word(rest);
                    std::string response = rest.size() > mech.size() ? rest.substr(mech.size() + 1) : std::string();
                    if (!secure && options.offer_starttls) {
                        co_await write("530 5.7.0 Must issue a STARTTLS command first\r\n");
                        continue;
                    }
                    if (mech != "XOAUTH2") {
                        co_await write("504 5.7.4 Unrecognized authentication type\r\n");
                        continue;
                    }
                    // With no initial response, an empty challenge asks for it. The answer is read
                    // here and not by the main loop, so it is recorded in auth_strings but not in
                    // commands.
                    if (response.empty()) {
                        co_await write("334 \r\n");
                        auto answer = co_await read_line();
                        if (!answer) break;
                        response = *answer;
                    }
                    // Undecodable base64 becomes "", which is still recorded and then fails the
                    // comparison, giving 535.
                    std::string decoded = provider::base64::decode(response).value_or("");
                    locked([&] { auth_strings.push_back(decoded); });
                    // The literals are split after \x01 because a hex escape takes every hex digit
                    // that follows: "\x01auth" would be read as \x1a and "uth".
                    std::string expected =
                        "user=" + options.user + "\x01" + "auth=Bearer " + options.token + "\x01\x01";
                    if (options.reject_auth || decoded != expected) {
                        co_await write("535 5.7.8 Username and Password not accepted\r\n");
                    } else {
                        authed = true;
                        co_await write("235 2.7.0 Accepted\r\n");
                    }
                } else if (verb == "MAIL") {
                    if (!authed) {
                        co_await write("530 5.7.0 Authentication Required\r\n");
                    } else if (options.reject_mail) {
                        co_await write("550 5.7.1 Sender address rejected\r\n");
                    } else {
                        current = Message{bracketed(*line), {}, {}};
                        co_await write("250 2.1.0 OK\r\n");
                    }
                } else if (verb == "RCPT") {
                    if (!current) {
                        co_await write("503 5.5.1 MAIL first\r\n");
                    } else if (options.reject_rcpt) {
                        co_await write("550 5.1.1 The email account that you tried to reach does not exist\r\n");
                    } else {
                        current->rcpt_to.push_back(bracketed(*line));
                        co_await write("250 2.1.5 OK\r\n");
                    }
                } else if (verb == "DATA") {
                    if (!current || current->rcpt_to.empty()) {
                        co_await write("503 5.5.1 RCPT first\r\n");
                        continue;
                    }
                    co_await write("354 Go ahead\r\n");
                    bool complete = false;
                    while (auto data_line = co_await read_line()) {
                        // The end marker is tested before the leading dot is stripped. A sent line
                        // ".." is therefore data and is stored as ".", while "." alone ends the
                        // message.
                        if (*data_line == ".") {
                            complete = true;
                            break;
                        }
                        std::string_view l = *data_line;
                        if (!l.empty() && l.front() == '.') l.remove_prefix(1);
                        current->data.append(l);
                        current->data += "\r\n";
                    }
                    // The client went away before the final dot, so the partial message is dropped
                    // and the session ends.
                    if (!complete) break;
                    bool defer = false, drop = false;
                    locked([&] {
                        // Drops are used up before deferrals, across all connections: with both
                        // set to 1, the first message loses its connection, the second gets 451
                        // and the third is accepted.
                        if (options.drop_after_data > 0) {
                            --options.drop_after_data;
                            drop = true;
                        } else if (options.defer_data > 0) {
                            --options.defer_data;
                            defer = true;
                        }
                    });
                    if (drop) break;
                    if (defer) {
                        current.reset();
                        co_await write("451 4.3.0 Try again later\r\n");
                        continue;
                    }
                    if (options.accept_after.count() > 0) {
                        // Waiting on a timer suspends just this session; the server's thread goes
                        // on serving the others.
                        asio::steady_timer busy(co_await asio::this_coro::executor, options.accept_after);
                        co_await busy.async_wait(asio::use_awaitable);
                    }
                    // Called without the mutex, so the callback may use the accessors; messages()
                    // does not hold this message yet. It must come before the move below empties
                    // `current`. Storing before the 250 means a client that has its reply can
                    // already find the message.
                    if (options.on_accepted) options.on_accepted(*current);
                    locked([&] { messages.push_back(std::move(*current)); });
                    current.reset();
                    co_await write("250 2.0.0 OK queued\r\n");
                } else if (verb == "RSET") {
                    current.reset();
                    co_await write("250 2.0.0 OK\r\n");
                } else if (verb == "NOOP") {
                    co_await write("250 2.0.0 OK\r\n");
                } else if (verb == "QUIT") {
                    if (options.on_quit) options.on_quit();
                    // Goes back to reading, so the session stays open until the client closes its
                    // end or sends something else.
                    if (options.silent_quit) continue;
                    co_await write("221 2.0.0 closing connection\r\n");
                    break;
                } else {
                    co_await write("502 5.5.1 Unrecognized command\r\n");
                }
            }
        } catch (const std::exception&) {
            // A client that hangs up or fails the handshake ends its session.
        }
        boost::system::error_code ignored;
        stream.next_layer().close(ignored);
        // Comes after the close, so when wait_until_closed returns true the counted sockets are
        // already shut.
        locked([&] { --open_sessions; });
    }
};

Server::Server() : Server(Options{}) {}

// The listening socket is ready before the thread starts, so clients can connect as soon as the
// constructor returns.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.options = std::move(options);
    s.ca = std::make_unique<TestCa>(s.dir.path());
    ServerCert cert = s.ca->issue("smtp", {"localhost"}, {"127.0.0.1"});
    s.tls.use_certificate_chain_file(cert.cert_file.string());
    s.tls.use_private_key_file(cert.key_file.string(), asio::ssl::context::pem);

    // Port 0 lets the system pick a free port; the real number is known only after bind and is
    // read back below.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    s.acceptor.bind(endpoint);
    s.acceptor.listen();
    s.port = s.acceptor.local_endpoint().port();
    // Queued before run() starts, because run() returns at once when the io_context has no work.
    asio::co_spawn(s.io, s.accept_loop(), asio::detached);
    s.thread = std::thread([&s] { s.io.run(); });
}

Server::~Server() {
    Impl& s = *impl_;
    asio::post(s.io, [&s] {
        boost::system::error_code ignored;
        s.acceptor.close(ignored);
    });
    // Makes run() return after the handler in progress, without waiting for open sessions. The
    // join must finish before impl_ is destroyed, as the thread works on it.
    s.io.stop();
    s.thread.join();
}

std::uint16_t Server::port() const { return impl_->port; }

const std::filesystem::path& Server::ca_file() const { return impl_->ca->ca_file(); }

int Server::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// Polls every 5 ms. The lock is released before the sleep so that sessions can count themselves
// down. The count is checked before the deadline, so a zero limit still gives one check, and a
// server nobody has connected to returns true at once.
bool Server::wait_until_closed(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            if (impl_->open_sessions == 0) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> Server::commands() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->commands;
}

std::vector<std::string> Server::auth_strings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->auth_strings;
}

std::vector<Server::Message> Server::messages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->messages;
}

}  // namespace test_support::smtp
