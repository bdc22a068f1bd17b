/*
 * Serves IMAP over TLS on a loopback port, with one background thread running all connections as
 * coroutines. Each received line is recorded and then passed to the responder, whose reply says
 * what bytes to write and whether the connection goes on, drops, stalls or repeats. Script is a
 * responder that plays fixed steps and notes every departure from them. Certificates are made once
 * per test program, and the settings handed to the client trust their CA. The recorded lines and
 * the script state are shared between the server thread and the test, so each has its own mutex.
 */
#include "support/imap_server.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

#include "support/test_ca.h"

namespace imap_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const TestPki& TestPki::get() {
    // The object is never deleted, so references stay valid to the end of the program, including
    // in the exit handler below.
    static TestPki* pki = [] {
        auto* p = new TestPki;
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/ternik-imap-pki-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("test pki: mkdtemp");
        p->dir = tmpl;
        // Lives as long as the program: tests sign nothing after start-up, but the
        // files must stay.
        static test_support::TestCa ca(p->dir);
        auto server = ca.issue("server", {"localhost"}, {"127.0.0.1"});
        // Signed by the same CA but for another name: a client that connects to "localhost" can
        // refuse it only by checking the name.
        auto other = ca.issue("other", {"wrong.example"}, {});
        p->ca_file = ca.ca_file().string();
        p->cert_file = server.cert_file.string();
        p->key_file = server.key_file.string();
        p->other_cert_file = other.cert_file.string();
        p->other_key_file = other.key_file.string();
        // Removed when the test program ends.
        std::atexit([] {
            // With an error code the removal does not throw on a failed delete; an exception
            // leaving an exit handler would terminate the program.
            std::error_code ec;
            std::filesystem::remove_all(TestPki::get().dir, ec);
        });
        return p;
    }();
    return *pki;
}

// ---- Script -------------------------------------------------------------------

std::string tag_of(const std::string& line) {
    // "a1 NOOP" gives "a1". A line without a space gives an empty tag, which Script::on_line takes
    // as a line that has none, such as a login answer.
    auto sp = line.find(' ');
    return sp == std::string::npos ? std::string() : line.substr(0, sp);
}

std::string command_of(const std::string& line) {
    // A line without a space is returned whole, so an untagged answer still appears in commands().
    auto sp = line.find(' ');
    return sp == std::string::npos ? line : line.substr(sp + 1);
}

std::string fill_tag(const std::string& reply, const std::string& tag) {
    std::string out;
    for (char c : reply) {
        if (c == '$')
            out += tag;
        else
            out.push_back(c);
    }
    return out;
}

std::string Script::fill(const std::string& reply) const { return fill_tag(reply, tag_); }

// The greeting is scripted only when the step now due expects "<connect>"; that may also be a
// later step, for a reconnect. Otherwise the default greeting is sent and no step is used up.
Reply Script::on_connect() {
    std::lock_guard lock(mu_);
    if (next_ < steps_.size() && steps_[next_].expect == "<connect>") {
        auto& s = steps_[next_++];
        return {fill(s.reply), s.after};
    }
    return Responder::on_connect();
}

Reply Script::on_line(const std::string& line) {
    std::lock_guard lock(mu_);
    // An untagged line keeps the earlier tag, so "$" in the reply to a login answer still names
    // the command that began the login.
    if (!tag_of(line).empty()) tag_ = tag_of(line);
    if (next_ >= steps_.size()) {
        mismatches_.push_back("beyond the script: " + line);
        return {fill("$ BAD unexpected\r\n")};
    }
    auto& s = steps_[next_];
    std::string got = tag_of(line).empty() ? line : command_of(line);
    // A tagged line is compared without its tag, an untagged one as a whole, and "*" accepts
    // anything. On a mismatch next_ stays, so the next line is tried against the same step.
    if (s.expect != "*" && s.expect != got) {
        mismatches_.push_back("expected '" + s.expect + "', got '" + line + "'");
        return {fill("$ BAD unexpected\r\n")};
    }
    ++next_;
    // The reply is held back and sent in one write with that of the next step that is not held.
    // The empty reply makes the server write nothing and read on.
    if (s.with_next) {
        held_ += fill(s.reply);
        return {""};
    }
    std::string bytes = std::move(held_) + fill(s.reply);
    // A moved-from string has no guaranteed content, so it is emptied explicitly before the next
    // held reply.
    held_.clear();
    return {std::move(bytes), s.after};
}

// Steps still open count as mismatches at the moment of the call, so ask after the session is
// over. They are added to a copy, and a second call does not report them twice.
std::vector<std::string> Script::mismatches() const {
    std::lock_guard lock(mu_);
    auto out = mismatches_;
    for (std::size_t i = next_; i < steps_.size(); ++i) out.push_back("not reached: " + steps_[i].expect);
    return out;
}

bool Script::finished() const {
    std::lock_guard lock(mu_);
    return next_ == steps_.size();
}

// ---- Server -------------------------------------------------------------------

struct ImapServer::Impl {
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::shared_ptr<Responder> responder;
    std::thread thread;
    mutable std::mutex mu;
    std::vector<std::string> lines;
    std::atomic<int>* connections = nullptr;

    // Suspends only its own coroutine, so other connections go on. In practice the wait ends when
    // the destructor stops `io`, not after the day.
    asio::awaitable<void> hold_forever() {
        asio::steady_timer t(io, std::chrono::hours(24));
        boost::system::error_code ec;
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }

    // Writes a reply; false when the connection ends here.
    asio::awaitable<bool> answer(asio::ssl::stream<tcp::socket>& s, const Reply& r) {
        boost::system::error_code ec;
        // An empty reply, as from a held script step, writes nothing and the connection continues.
        // Bytes go out before `after` is looked at, so a reply can break off mid-line and then
        // drop the connection.
        if (!r.bytes.empty())
            co_await asio::async_write(s, asio::buffer(r.bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        if (r.after == After::Close) {
            s.lowest_layer().close(ec);  // no TLS close: a dropped connection
            co_return false;
        }
        // Sends the same bytes again and again until a write fails, normally because the client
        // has closed.
        while (r.after == After::Repeat && !ec)
            co_await asio::async_write(s, asio::buffer(r.bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (r.after == After::Repeat) co_return false;
        if (r.after == After::Stall) {
            co_await hold_forever();
            co_return false;
        }
        co_return true;
    }

    asio::awaitable<void> serve(tcp::socket sock) {
        boost::system::error_code ec;
        // Each reply leaves when written: otherwise the second of two small replies to
        // pipelined commands waits for the client's delayed acknowledgement of the first.
        sock.set_option(tcp::no_delay(true), ec);
        asio::ssl::stream<tcp::socket> s(std::move(sock), tls);
        co_await s.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        // A client that rejects the certificate ends only this connection; the accept loop goes on
        // and has already counted it.
        if (ec) co_return;
        if (!co_await answer(s, responder->on_connect())) co_return;
        std::string buf;
        for (;;) {
            std::size_t n = co_await asio::async_read_until(s, asio::dynamic_buffer(buf), "\n",
                                                            asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            // n counts up to and including the line feed, and the buffer may hold more. With "a1
            // NOOP" and "a2 NOOP" arriving together, each ended by CRLF, n is 9: the line is "a1
            // NOOP" once the CR is off, and the other 9 bytes wait for the next round.
            std::string line = buf.substr(0, n - 1);
            buf.erase(0, n);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                // Recorded before the responder runs, so once a client has its reply the line is
                // already in lines(). The inner block releases the lock before the coroutine
                // suspends.
                std::lock_guard lock(mu);
                lines.push_back(line);
            }
            if (!co_await answer(s, responder->on_line(line))) co_return;
        }
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            ++*connections;
            // Each connection gets its own coroutine, so one that stalls does not keep the next
            // from being accepted.
            asio::co_spawn(io, serve(std::move(sock)), asio::detached);
        }
    }
};

ImapServer::ImapServer(std::shared_ptr<Responder> responder, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    const auto& pki = TestPki::get();
    impl_->responder = std::move(responder);
    impl_->connections = &connections_;
    impl_->tls.use_certificate_chain_file(options.other_certificate ? pki.other_cert_file : pki.cert_file);
    impl_->tls.use_private_key_file(options.other_certificate ? pki.other_key_file : pki.key_file,
                                    asio::ssl::context::pem);
    // Port 0 lets the system choose a free port, read back after the bind, so servers in parallel
    // tests do not collide.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Queued before the thread starts, because io.run() returns at once when there is no work. The
    // socket already listens, so a client may connect as soon as the constructor returns.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

ImapServer::~ImapServer() {
    // The accept loop always has work pending, so run() returns only when stopped. The join must
    // come before impl_ is destroyed, since the thread still uses it.
    impl_->io.stop();
    impl_->thread.join();
}

std::vector<std::string> ImapServer::lines() const {
    std::lock_guard lock(impl_->mu);
    return impl_->lines;
}

std::vector<std::string> ImapServer::commands() const {
    std::vector<std::string> out;
    // lines() takes the lock and returns a copy; locking here as well would deadlock. Entry i
    // belongs to line i, which lets a mark taken from lines() index this list.
    for (auto& l : lines()) out.push_back(command_of(l));
    return out;
}

provider::Settings ImapServer::settings() const {
    provider::Settings s;
    // The name must be the one in the server certificate, and the CA file lets the client verify
    // it. The timeouts are short so that a stalled reply fails a test within seconds.
    s.imap_host = "localhost";
    s.imap_port = port_;
    s.ca_file = TestPki::get().ca_file;
    s.connect_timeout = std::chrono::seconds(5);
    s.command_timeout = std::chrono::seconds(5);
    return s;
}

}  // namespace imap_test
