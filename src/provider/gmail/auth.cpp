#include "provider/gmail/auth.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "core/json.h"
#include "core/log.h"
#include "platform/dirs.h"
#include "platform/writes.h"
#include "provider/base64.h"
#include "provider/gmail/provider.h"
#include "provider/http.h"

namespace provider::gmail::auth {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::asio::ip::tcp;
using core::AppError;

namespace {

auto logger() { return core::log::get("provider::gmail::auth"); }

std::int64_t now_secs(const Settings& s) { return std::max<std::int64_t>(0, s.now()); }

constexpr std::string_view kCompletionPage =
    "<html><body style=\"font-family:sans-serif;padding:3rem\"><h2>Login complete.</h2>"
    "<p>You can close this tab and return to Ternik.</p></body></html>";

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

// ---------------------------------------------------------------- token file text

std::string tokens_to_file_text(const Tokens& t) {
    std::string out = "{\n  \"access_token\": ";
    core::json::append_string(out, t.access_token);
    out += ",\n  \"refresh_token\": ";
    if (t.refresh_token) {
        core::json::append_string(out, *t.refresh_token);
    } else {
        out += "null";
    }
    out += fmt::format(",\n  \"expires_at\": {}\n}}", t.expires_at);
    return out;
}

Result<Tokens> tokens_from_file_text(std::string_view text) {
    CORE_TRY(tree, core::json::parse(text));
    static constexpr core::json::Field fields[] = {
        {"access_token"}, {"refresh_token", core::json::Optional}, {"expires_at"}};
    Tokens t;
    CORE_TRY_VOID(core::json::read_record(tree, "PersistedTokens", fields,
                                          [&](std::size_t i, const core::json::Value& v) -> Result<void> {
                                              switch (i) {
                                                  case 0:
                                                      return core::json::decode(v, t.access_token);
                                                  case 1:
                                                      return core::json::decode(v, t.refresh_token);
                                                  default:
                                                      return core::json::decode(v, t.expires_at);
                                              }
                                          }));
    return t;
}

Tokens tokens_from_answer(TokenAnswer answer, std::optional<std::string> previous_refresh, std::int64_t now) {
    Tokens t;
    t.access_token = std::move(answer.access_token);
    t.refresh_token = answer.refresh_token ? std::move(answer.refresh_token) : std::move(previous_refresh);
    // A lifetime the service could not mean (negative, or beyond a century) is clamped,
    // so the sum cannot overflow.
    t.expires_at = now + std::clamp<std::int64_t>(answer.expires_in.value_or(3600), 0, 100LL * 365 * 86400);
    return t;
}

// ---------------------------------------------------------------- token files

bool valid_handle(std::string_view handle) {
    if (handle.empty() || handle.front() == '.') return false;
    return handle.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<fs::path> token_file(const std::string& handle, const Settings& settings) {
    if (!valid_handle(handle)) return AppError::io("refusing an account handle that is not a plain file name");
    fs::path dir;
    if (settings.token_dir) {
        dir = *settings.token_dir;
    } else {
        auto dirs = platform::dirs::project_dirs("com", "halvoren", "ternik");
        if (!dirs) return AppError::config("could not determine project directories");
        dir = dirs->data_dir;
    }
    if (auto ec = platform::dirs::create_private_dir(dir)) return AppError::io(ec.message());
    // The default is the program's own data directory; one a caller named stays as it is.
    if (!settings.token_dir) (void)platform::dirs::narrow_to_owner(dir);
    return dir / (handle + ".tokens.json");
}

namespace {

// Serialises the short steps that write or delete one token file (never held across a
// suspension, so the synchronous delete of a sign-out never waits for a refresh).
std::mutex& token_write_mutex(const fs::path& file) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[file.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

AppError symlink_refused(const fs::path& path) {
    return AppError::io(fmt::format("refusing the token file {}: it is a symbolic link", path.string()));
}

// What is at `path` without following a link: ENOENT, a link, or something else.
enum class Entry { Missing, Link, Other };
Result<Entry> entry_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Entry::Missing;
        return AppError::io(errno_text(errno));
    }
    return S_ISLNK(st.st_mode) ? Entry::Link : Entry::Other;
}

Result<void> write_token_file(const fs::path& path, const std::string& handle, const Tokens& tokens);

}  // namespace

Result<std::optional<Tokens>> load_tokens(const std::string& handle, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Tokens>();
        if (errno == ELOOP) return symlink_refused(path);
        return AppError::io(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return AppError::io(fmt::format("refusing the token file {}: not a regular file", path.string()));
    }
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return AppError::io(errno_text(err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto tokens = tokens_from_file_text(text);
    if (!tokens) return AppError::auth(fmt::format("token deserialize: {}", tokens.error().message()));
    return std::optional<Tokens>(std::move(*tokens));
}

Result<void> store_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    std::lock_guard lock(token_write_mutex(path));
    CORE_TRY(entry, entry_at(path));
    if (entry == Entry::Link) return symlink_refused(path);
    return write_token_file(path, handle, tokens);
}

Result<void> store_refreshed_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    std::lock_guard lock(token_write_mutex(path));
    CORE_TRY(entry, entry_at(path));
    if (entry == Entry::Link) return symlink_refused(path);
    if (entry == Entry::Missing)
        return AppError::auth(fmt::format("the token file of {} is gone (signed out); refreshed tokens not kept", handle));
    return write_token_file(path, handle, tokens);
}

namespace {

Result<void> write_token_file(const fs::path& path, const std::string& handle, const Tokens& tokens) {
    // Tokens just fetched are kept even when the program is ending meanwhile.
    platform::writes::Pending writing;
    std::string text = tokens_to_file_text(tokens);
    // mkstemp creates the file owner-only, so the secret is never readable by others,
    // not even for a moment.
    std::string tmp = (path.parent_path() / ("." + handle + ".tokens.json.XXXXXX")).string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return AppError::io(errno_text(errno));
    auto fail = [&](int err) -> Result<void> {
        ::close(fd);
        ::unlink(tmp.c_str());
        return AppError::io(errno_text(err));
    };
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return AppError::io(errno_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return AppError::io(errno_text(err));
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

Result<void> delete_tokens(const std::string& handle, const Settings& settings) {
    CORE_TRY(path, token_file(handle, settings));
    std::lock_guard lock(token_write_mutex(path));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AppError::io(errno_text(errno));
    return {};
}

std::shared_ptr<platform::runtime::AsyncMutex> token_file_lock(const fs::path& file) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<platform::runtime::AsyncMutex>> registry;
    std::lock_guard lock(registry_mutex);
    auto& slot = registry[file.lexically_normal().string()];
    if (!slot) slot = std::make_shared<platform::runtime::AsyncMutex>();
    return slot;
}

// ---------------------------------------------------------------- PKCE and random values

Result<std::string> random_token(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        return AppError::auth("could not draw random bytes");
    }
    return base64::encode_url(bytes);
}

Result<Pkce> make_pkce() {
    CORE_TRY(verifier, random_token(32));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    Pkce p;
    p.challenge = base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    p.verifier = std::move(verifier);
    return p;
}

// ---------------------------------------------------------------- OAuth client

namespace {

std::string basic_credentials(const std::string& id, const std::string& secret) {
    // RFC 6749 2.3.1: both parts form-encoded before they are joined.
    return "Authorization: Basic " + base64::encode(http::percent_encode(id) + ":" + http::percent_encode(secret));
}

// The token endpoint's answer. Error texts never include the body of a successful
// answer: it would hold the tokens.
Result<TokenAnswer> read_token_answer(const http::Response& r) {
    auto parsed = nlohmann::json::parse(r.body, nullptr, false);
    if (!r.success()) {
        if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()) {
            std::string text = fmt::format("server returned error response: {}", parsed["error"].get<std::string>());
            if (parsed.contains("error_description") && parsed["error_description"].is_string()) {
                text += fmt::format(": {}", parsed["error_description"].get<std::string>());
            }
            return AppError::other(text);
        }
        return AppError::other(fmt::format("server returned HTTP {}", http::status_text(r.status)));
    }
    if (!parsed.is_object()) return AppError::other("failed to parse server response: not a JSON object");
    auto at = parsed.find("access_token");
    if (at == parsed.end() || !at->is_string()) return AppError::other("server response has no access_token");
    TokenAnswer a;
    a.access_token = at->get<std::string>();
    if (auto rt = parsed.find("refresh_token"); rt != parsed.end() && rt->is_string()) {
        a.refresh_token = rt->get<std::string>();
    }
    if (auto ex = parsed.find("expires_in"); ex != parsed.end()) {
        if (ex->is_number_unsigned()) {
            a.expires_in = static_cast<std::int64_t>(std::min<std::uint64_t>(ex->get<std::uint64_t>(), INT64_MAX));
        } else if (ex->is_number_integer()) {
            a.expires_in = ex->get<std::int64_t>();
        } else if (ex->is_number_float()) {
            a.expires_in = static_cast<std::int64_t>(std::clamp(ex->get<double>(), -1.0, 1e12));
        } else if (!ex->is_null()) {
            return AppError::other("failed to parse server response: expires_in is not a number");
        }
    }
    return a;
}

asio::awaitable<Result<TokenAnswer>> token_request(const OAuthClient& c, http::Query form) {
    http::Request req;
    req.method = "POST";
    req.url = c.token_endpoint;
    req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    if (c.client_secret) {
        req.headers.push_back(basic_credentials(c.client_id, *c.client_secret));
    } else {
        form.emplace_back("client_id", c.client_id);
    }
    req.body = http::encode_query(form);
    http::Client client(c.settings);
    auto r = co_await client.send(std::move(req));
    if (!r) co_return AppError::other(fmt::format("request failed: {}", r.error().message()));
    co_return read_token_answer(*r);
}

}  // namespace

std::string OAuthClient::authorize_url(std::string_view state, std::string_view code_challenge) const {
    std::string scope = fmt::format("{} openid email {}", settings.mail_scope, settings.calendar_scope);
    return http::with_query(authorization_endpoint, {{"response_type", "code"},
                                                     {"client_id", client_id},
                                                     {"state", std::string(state)},
                                                     {"code_challenge", std::string(code_challenge)},
                                                     {"code_challenge_method", "S256"},
                                                     {"redirect_uri", redirect_uri},
                                                     {"scope", scope},
                                                     {"access_type", "offline"},
                                                     {"prompt", "select_account consent"}});
}

// Built outside the coroutines: named, not a temporary inside co_await (cmake/Compiler.cmake).
static http::Query code_form(std::string code, std::string verifier, const std::string& redirect_uri) {
    return {{"grant_type", "authorization_code"},
            {"code", std::move(code)},
            {"code_verifier", std::move(verifier)},
            {"redirect_uri", redirect_uri}};
}

static http::Query refresh_form(std::string refresh_token) {
    return {{"grant_type", "refresh_token"}, {"refresh_token", std::move(refresh_token)}};
}

asio::awaitable<Result<TokenAnswer>> OAuthClient::exchange_code(std::string code, std::string code_verifier) const {
    http::Query form = code_form(std::move(code), std::move(code_verifier), redirect_uri);
    co_return co_await token_request(*this, std::move(form));
}

asio::awaitable<Result<TokenAnswer>> OAuthClient::refresh(std::string refresh_token) const {
    http::Query form = refresh_form(std::move(refresh_token));
    co_return co_await token_request(*this, std::move(form));
}

Result<OAuthClient> OAuthFlow::oauth_client(const std::string& redirect_uri) const {
    if (client_id.empty()) return AppError::auth("no Google OAuth client id configured");
    for (const std::string* u : {&settings.authorization_endpoint, &settings.token_endpoint, &redirect_uri}) {
        auto parsed = boost::urls::parse_absolute_uri(*u);
        if (!parsed) return AppError::auth(parsed.error().message());
    }
    return OAuthClient{client_id,    client_secret, settings.authorization_endpoint, settings.token_endpoint,
                       redirect_uri, settings};
}

asio::awaitable<Result<Tokens>> OAuthFlow::authorize() const {
    CORE_CO_TRY(listener, RedirectListener::bind());
    std::string redirect_uri = fmt::format("http://127.0.0.1:{}", listener.port());
    CORE_CO_TRY(client, oauth_client(redirect_uri));
    CORE_CO_TRY(pkce, make_pkce());
    CORE_CO_TRY(state, random_token(16));
    std::string url = client.authorize_url(state, pkce.challenge);
    logger()->info("OAuth: authorize at {}", url);
    if (std::string err = settings.open_url(url); !err.empty()) {
        co_return AppError::auth(fmt::format("could not open browser: {}", err));
    }

    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.redirect_timeout);
    auto wait = [l = std::make_shared<RedirectListener>(std::move(listener)), timeout]() {
        return recv_redirect(std::move(*l), timeout);
    };
    auto redirect = co_await platform::runtime::spawn_blocking(std::move(wait));
    if (!redirect) {
        if (redirect.error().kind() == AppError::Kind::Auth) co_return redirect.error();
        co_return AppError::auth(fmt::format("redirect task: {}", redirect.error().message()));
    }
    auto [code, got_state] = std::move(*redirect);
    if (got_state.size() != state.size() || std::memcmp(got_state.data(), state.data(), state.size()) != 0) {
        co_return AppError::auth("OAuth CSRF state mismatch");
    }
    auto answer = co_await client.exchange_code(std::move(code), std::move(pkce.verifier));
    if (!answer) co_return AppError::auth(fmt::format("token exchange failed: {}", answer.error().message()));
    co_return tokens_from_answer(std::move(*answer), std::nullopt, now_secs(settings));
}

asio::awaitable<Result<Tokens>> OAuthFlow::refresh(std::string refresh_token) const {
    CORE_CO_TRY(client, oauth_client("http://127.0.0.1:0"));
    auto answer = co_await client.refresh(refresh_token);
    if (!answer) co_return AppError::auth(fmt::format("token refresh failed: {}", answer.error().message()));
    co_return tokens_from_answer(std::move(*answer), std::move(refresh_token), now_secs(settings));
}

// ---------------------------------------------------------------- redirect listener

struct RedirectListener::Impl {
    boost::asio::io_context ctx;
    tcp::acceptor acceptor{ctx};
};

RedirectListener::RedirectListener() : impl(std::make_unique<Impl>()) {}
RedirectListener::RedirectListener(RedirectListener&&) noexcept = default;
RedirectListener& RedirectListener::operator=(RedirectListener&&) noexcept = default;
RedirectListener::~RedirectListener() = default;

Result<RedirectListener> RedirectListener::bind() {
    RedirectListener l;
    boost::system::error_code ec;
    auto addr = boost::asio::ip::make_address("127.0.0.1", ec);
    if (!ec) l.impl->acceptor.open(tcp::v4(), ec);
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
    return ec ? 0 : local.port();
}

namespace {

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
    res.prepare_payload();
    boost::system::error_code ec;
    bhttp::write(socket, res, ec);  // the login goes on whether the page arrives or not
    socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

Result<std::pair<std::string, std::string>> recv_redirect(RedirectListener server, std::chrono::milliseconds timeout) {
    auto& ctx = server.impl->ctx;
    auto& acceptor = server.impl->acceptor;
    std::optional<Result<std::pair<std::string, std::string>>> outcome;
    std::list<std::shared_ptr<Pending>> open;
    boost::asio::steady_timer timer(ctx, timeout);

    auto finish = [&](Result<std::pair<std::string, std::string>> r) {
        if (outcome) return;
        outcome = std::move(r);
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
        answer_page(p.socket, p.request.version());
        if (error) finish(AppError::auth(fmt::format("OAuth denied: {}", *error)));
        else if (!code) finish(AppError::auth("no authorization code in redirect"));
        else if (!state) finish(AppError::auth("no state in redirect"));
        else finish(std::make_pair(std::move(*code), std::move(*state)));
        return true;
    };

    std::function<void()> accept_next = [&] {
        acceptor.async_accept([&](boost::system::error_code ec, tcp::socket socket) {
            if (outcome) return;
            if (ec) return finish(AppError::auth(fmt::format("redirect recv: {}", ec.message())));
            if (open.size() >= kMaxConnections) {
                open.front()->socket.close(ec);
                open.pop_front();
            }
            auto p = std::make_shared<Pending>(std::move(socket));
            open.push_back(p);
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
            accept_next();
        });
    };

    timer.async_wait([&](boost::system::error_code ec) {
        if (!ec) finish(AppError::auth("timed out waiting for OAuth redirect"));
    });
    accept_next();
    ctx.run();
    boost::system::error_code ignore;
    for (auto& p : open) p->socket.close(ignore);
    acceptor.close(ignore);
    if (!outcome) return AppError::auth("redirect recv: listener stopped");
    return std::move(*outcome);
}

// ---------------------------------------------------------------- user info

asio::awaitable<Result<std::string>> fetch_user_email(std::string access_token, const Settings& settings) {
    http::Request req;
    req.url = settings.userinfo_endpoint;
    req.bearer = std::move(access_token);
    req.headers = {"Accept: application/json"};
    http::Client client(settings);
    CORE_CO_TRY(r, co_await client.send(std::move(req)));
    if (!r.success()) {
        co_return AppError::auth(fmt::format("userinfo {}: {}", http::status_text(r.status), http::lossy_utf8(r.body)));
    }
    CORE_CO_TRY(body, http::parse_json(r.body));
    if (body.is_object()) {
        if (auto e = body.find("email"); e != body.end() && e->is_string()) co_return e->get<std::string>();
    }
    co_return AppError::auth("userinfo response had no email");
}

// ---------------------------------------------------------------- the calendar's token step

asio::awaitable<Result<std::string>> valid_access_token(const OAuthFlow& oauth, std::string handle) {
    CORE_CO_TRY(path, token_file(handle, oauth.settings));
    auto lock = token_file_lock(path);
    auto guard = co_await lock->lock();
    CORE_CO_TRY(stored, load_tokens(handle, oauth.settings));
    if (!stored) co_return AppError::auth(fmt::format("no stored tokens for {}", handle));
    if (stored->valid_at(now_secs(oauth.settings))) co_return stored->access_token;
    if (!stored->refresh_token) co_return AppError::auth("no refresh token; re-authentication required");
    CORE_CO_TRY(fresh, co_await oauth.refresh(*stored->refresh_token));
    if (auto w = store_refreshed_tokens(handle, fresh, oauth.settings); !w) {
        logger()->warn("could not write refreshed tokens for {}: {}", handle, w.error().display());
    }
    co_return fresh.access_token;
}

}  // namespace provider::gmail::auth

// ---------------------------------------------------------------- GmailProvider

namespace provider::gmail {

using namespace auth;

asio::awaitable<Result<void>> GmailProvider::ensure_token() {
    if (oauth.client_id.empty()) co_return AppError::auth("no Google OAuth credentials configured");
    auto guard = co_await tokens_mutex.lock();
    auto current_handle = handle();
    if (tokens.access_token.empty() && !tokens.refresh_token && current_handle) {
        CORE_CO_TRY(loaded, load_tokens(*current_handle, settings_));
        if (loaded) tokens = std::move(*loaded);
    }
    if (tokens.valid_at(now_secs(settings_))) co_return Result<void>{};
    if (!tokens.refresh_token) co_return AppError::auth("no refresh token; re-authentication required");

    // The calendar provider of this account refreshes through the same file.
    std::shared_ptr<platform::runtime::AsyncMutex> file_lock;
    platform::runtime::AsyncMutex::Guard file_guard;
    if (current_handle) {
        if (auto path = token_file(*current_handle, settings_)) {
            file_lock = token_file_lock(*path);
            file_guard = co_await file_lock->lock();
            // The calendar provider may have refreshed while this one waited: what it
            // wrote is newer than what is held here.
            auto on_file = load_tokens(*current_handle, settings_);
            if (on_file && *on_file) {
                if ((*on_file)->valid_at(now_secs(settings_))) {
                    tokens = std::move(**on_file);
                    co_return Result<void>{};
                }
                if ((*on_file)->refresh_token) tokens.refresh_token = (*on_file)->refresh_token;
            }
        }
    }
    CORE_CO_TRY(fresh, co_await oauth.refresh(*tokens.refresh_token));
    tokens = std::move(fresh);
    if (current_handle) {
        if (auto w = store_refreshed_tokens(*current_handle, tokens, settings_); !w) {
            logger()->warn("could not write refreshed tokens for {}: {}", *current_handle, w.error().display());
        }
    }
    co_return Result<void>{};
}

asio::awaitable<Result<std::pair<std::string, std::string>>> GmailProvider::credentials() {
    CORE_CO_TRY_VOID(co_await ensure_token());
    std::string access;
    {
        auto guard = co_await tokens_mutex.lock();
        access = tokens.access_token;
    }
    std::optional<std::string> email;
    {
        std::lock_guard lock(account_mutex);
        if (account) email = account->email;
    }
    if (!email) co_return AppError::auth("not authenticated");
    co_return std::make_pair(std::move(*email), std::move(access));
}

asio::awaitable<Result<core::types::Account>> GmailProvider::authenticate() {
    if (oauth.client_id.empty()) co_return AppError::auth("no Google OAuth client id configured");
    auto previous = handle();
    Tokens copy;
    {
        auto guard = co_await tokens_mutex.lock();
        copy = tokens;
    }
    std::int64_t now = now_secs(settings_);
    std::optional<Tokens> usable;
    if (copy.valid_at(now)) {
        usable = copy;
    } else if (copy.access_token.empty() && !copy.refresh_token && previous) {
        CORE_CO_TRY(loaded, load_tokens(*previous, settings_));
        if (loaded) {
            copy = std::move(*loaded);
            if (copy.valid_at(now)) usable = copy;
        }
    }
    if (!usable) {
        if (copy.refresh_token) {
            CORE_CO_TRY(fresh, co_await oauth.refresh(*copy.refresh_token));
            usable = std::move(fresh);
        } else {
            CORE_CO_TRY(fresh, co_await oauth.authorize());
            usable = std::move(fresh);
        }
    }
    CORE_CO_TRY(email, co_await fetch_user_email(usable->access_token, settings_));
    CORE_CO_TRY_VOID(store_tokens(email, *usable, settings_));
    if (previous && *previous != email) {
        if (auto d = delete_tokens(*previous, settings_); !d) {
            logger()->warn("could not remove the token file of {}: {}", *previous, d.error().display());
        }
    }
    {
        std::lock_guard lock(handle_mutex);
        account_handle = email;
    }
    {
        auto guard = co_await tokens_mutex.lock();
        tokens = std::move(*usable);
    }
    core::types::Account acct;
    acct.id = core::types::AccountId(email);
    acct.email = email;
    acct.display_name = email;
    {
        std::lock_guard lock(account_mutex);
        account = acct;
    }
    co_return acct;
}

}  // namespace provider::gmail
