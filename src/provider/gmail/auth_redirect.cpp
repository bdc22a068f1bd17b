// The loopback listener that receives the browser's redirect at the end of a login.

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <functional>
#include <list>
#include <optional>

#include "provider/gmail/auth.h"

namespace provider::gmail::auth {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::asio::ip::tcp;
using core::AppError;

namespace {

constexpr std::string_view kCompletionPage =
    "<html><body style=\"font-family:sans-serif;padding:3rem\"><h2>Login complete.</h2>"
    "<p>You can close this tab and return to Ternik.</p></body></html>";

}  // namespace

// ---------------------------------------------------------------- redirect listener

struct RedirectListener::Impl {
    // The acceptor is built from the context and must be destroyed before it, so the order of
    // these two members matters. Impl lives on the heap because an io_context cannot be moved;
    // moving a RedirectListener moves just the pointer, and the acceptor's reference to the
    // context stays valid.
    boost::asio::io_context ctx;
    tcp::acceptor acceptor{ctx};
};

// The special members are defined here, where Impl is complete, as unique_ptr needs for deleting
// it.
RedirectListener::RedirectListener() : impl(std::make_unique<Impl>()) {}
RedirectListener::RedirectListener(RedirectListener&&) noexcept = default;
RedirectListener& RedirectListener::operator=(RedirectListener&&) noexcept = default;
RedirectListener::~RedirectListener() = default;

Result<RedirectListener> RedirectListener::bind() {
    RedirectListener l;
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address("127.0.0.1", ec);
    // Each step runs only if the ones before it succeeded, so ec still holds the first failure
    // when it is tested.
    if (!ec) l.impl->acceptor.open(tcp::v4(), ec);
    // Port 0 lets the system choose a free port, which port() reads back for the redirect URI.
    // Binding to the loopback address keeps other machines from connecting.
    if (!ec) l.impl->acceptor.bind(tcp::endpoint(addr, 0), ec);
    if (!ec) l.impl->acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) return AppError::auth(fmt::format("loopback listener: {}", ec.message()));
    auto local = l.impl->acceptor.local_endpoint(ec);
    if (ec || local.port() == 0) return AppError::auth("loopback listener has no IP addr");
    return l;
}

std::uint16_t RedirectListener::port() const {
    boost::system::error_code ec;
    auto local = impl->acceptor.local_endpoint(ec);
    // 0 stands for failure, since a bound socket never has that port.
    return ec ? 0 : local.port();
}

namespace {

// One connection and what its read fills. All three members must stay in place until async_read
// has completed, which is why the read's handler holds a shared_ptr to it.
struct Pending {
    explicit Pending(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
};

// Browsers may open spare connections that never carry a request; more than this
// many at once are not kept open.
constexpr std::size_t kMaxConnections = 32;

void answer_not_found(tcp::socket& socket, unsigned version) {
    bhttp::response<bhttp::string_body> res{bhttp::status::not_found, version};
    res.set(bhttp::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = "Not Found";
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    res.prepare_payload();
    boost::system::error_code ec;
    bhttp::write(socket, res, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

void answer_page(tcp::socket& socket, unsigned version) {
    bhttp::response<bhttp::string_body> res{bhttp::status::ok, version};
    res.set(bhttp::field::content_type, "text/html");
    res.keep_alive(false);
    res.body() = std::string(kCompletionPage);
    // As above, the body must be set before its length is computed.
    res.prepare_payload();
    boost::system::error_code ec;
    bhttp::write(socket, res, ec);  // the login goes on whether the page arrives or not
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

Result<std::pair<std::string, std::string>> recv_redirect(RedirectListener server, std::chrono::milliseconds timeout) {
    auto& ctx = server.impl->ctx;
    auto& acceptor = server.impl->acceptor;
    // Empty while waiting. Once it is set, the handlers return without doing anything.
    std::optional<Result<std::pair<std::string, std::string>>> outcome;
    std::list<std::shared_ptr<Pending>> open;
    // The time runs from here and covers the whole wait; further connections do not extend it.
    boost::asio::steady_timer timer(ctx, timeout);

    auto finish = [&](Result<std::pair<std::string, std::string>> r) {
        // The first result wins. A timeout that fires just after a code was taken changes nothing.
        if (outcome) return;
        outcome = std::move(r);
        // Makes run() return once the current handler is done, though reads and the next accept
        // are still pending.
        ctx.stop();
    };

    // False when the request is not the redirect (a browser asking for "/favicon.ico",
    // say): it gets a 404 and the login waits on.
    auto on_request = [&](Pending& p) -> bool {
        std::string target(p.request.target());
        // The view refers into this text, which must outlive it.
        const std::string full = fmt::format("http://127.0.0.1{}", target);
        auto url = boost::urls::parse_uri(full);
        if (!url) {
            finish(AppError::auth(fmt::format("bad redirect url: {}", url.error().message())));
            return true;
        }
        std::optional<std::string> code, state, error;
        // The first option reads "+" as a space, and values come out percent-decoded: "a+b%2Fc"
        // gives "a b/c". A key without "=" counts as present with an empty value, and of a
        // repeated key the last one is kept.
        for (auto param : url->params(boost::urls::encoding_opts(true, false, false))) {
            std::string value = param.has_value ? std::string(param.value) : std::string();
            if (param.key == "code")
                code = std::move(value);
            else if (param.key == "state")
                state = std::move(value);
            else if (param.key == "error")
                error = std::move(value);
        }
        // The redirect comes to "/"; a request elsewhere counts only when it carries the
        // answer's parameters.
        if (url->path() != "/" && !code && !state && !error) {
            answer_not_found(p.socket, p.request.version());
            return false;
        }
        // Written before finish, because finish stops the loop and the connections are closed soon
        // after.
        answer_page(p.socket, p.request.version());
        // An error outranks a code that came with it. The state is only required to be present
        // here; authorize compares its value.
        if (error)
            finish(AppError::auth(fmt::format("OAuth denied: {}", *error)));
        else if (!code)
            finish(AppError::auth("no authorization code in redirect"));
        else if (!state)
            finish(AppError::auth("no state in redirect"));
        else
            finish(std::make_pair(std::move(*code), std::move(*state)));
        return true;
    };

    // A std::function, so that the lambda can call itself by name. Its handlers refer to it and to
    // the other locals, so it must outlive run().
    std::function<void()> accept_next = [&] {
        acceptor.async_accept([&](boost::system::error_code ec, tcp::socket socket) {
            if (outcome) return;
            // A failed accept ends the login, unlike a failed read below, which costs just that
            // one connection.
            if (ec) return finish(AppError::auth(fmt::format("redirect recv: {}", ec.message())));
            // With 32 connections open, the next one pushes out the oldest. The closed socket's
            // read then completes with an error, and its remove finds nothing left to take out.
            if (open.size() >= kMaxConnections) {
                open.front()->socket.close(ec);
                open.pop_front();
            }
            auto p = std::make_shared<Pending>(std::move(socket));
            open.push_back(p);
            // Capturing p by value keeps the connection alive for this handler even after it has
            // left the list.
            bhttp::async_read(p->socket, p->buffer, p->request, [&, p](boost::system::error_code rec, std::size_t) {
                if (outcome) return;
                if (rec) {
                    // A spare connection closed, or something that is not HTTP: wait on.
                    boost::system::error_code ignore;
                    p->socket.close(ignore);
                    open.remove(p);
                    return;
                }
                if (!on_request(*p)) {
                    boost::system::error_code ignore;
                    p->socket.close(ignore);
                    open.remove(p);
                }
            });
            // The next accept is started without waiting for the read, so an idle connection
            // opened first cannot hold up the one that carries the redirect.
            accept_next();
        });
    };

    timer.async_wait([&](boost::system::error_code ec) {
        // The code is set when the wait was cancelled rather than expired, and that is no timeout.
        if (!ec) finish(AppError::auth("timed out waiting for OAuth redirect"));
    });
    accept_next();
    // Every handler runs on this thread inside run(), so outcome and the list need no lock.
    ctx.run();
    boost::system::error_code ignore;
    // Handlers still pending are discarded with the context and never called, so their references
    // to these locals are not used again.
    for (auto& p : open) p->socket.close(ignore);
    acceptor.close(ignore);
    if (!outcome) return AppError::auth("redirect recv: listener stopped");
    return std::move(*outcome);
}

}  // namespace provider::gmail::auth
