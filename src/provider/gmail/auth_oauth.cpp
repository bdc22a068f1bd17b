// The OAuth 2 client: PKCE and random values, the token endpoint's requests and
// answers, and the interactive login through the browser.

#include "provider/gmail/auth.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "provider/base64.h"
#include "provider/http.h"

namespace provider::gmail::auth {

using core::AppError;

// ---------------------------------------------------------------- PKCE and random values

Result<std::string> random_token(std::size_t n) {
    std::string bytes(n, '\0');
    // RAND_bytes takes its length as an int and returns 1 only on success; with another result the
    // buffer must not be used, so no token is made from it. Six bits go into each character and
    // the padding is dropped: 32 bytes give 43 characters, 16 bytes give 22.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        return AppError::auth("could not draw random bytes");
    }
    return base64::encode_url(bytes);
}

Result<Pkce> make_pkce() {
    CORE_TRY(verifier, random_token(32));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The hash covers the verifier's base64url text, not the 32 random bytes behind it, because
    // the server will hash the text that exchange_code sends. Hashing the raw bytes would make the
    // two sides disagree.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    Pkce p;
    p.challenge = base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    // Moved only after the digest has been taken from it.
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
    // With exceptions off, malformed JSON gives a discarded value that is no object, so an HTML
    // error page or an empty body falls through to the plain messages below instead of throwing.
    auto parsed = nlohmann::json::parse(r.body, nullptr, false);
    if (!r.success()) {
        // A JSON error object gives the more useful text, such as "server returned error response:
        // invalid_grant: Bad Request"; an answer of another shape is reported by its HTTP status
        // alone.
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
    // A refresh token that is missing, null or not a string is left unset, and tokens_from_answer
    // then falls back to the previous one. Only the access token is required.
    if (auto rt = parsed.find("refresh_token"); rt != parsed.end() && rt->is_string()) {
        a.refresh_token = rt->get<std::string>();
    }
    if (auto ex = parsed.find("expires_in"); ex != parsed.end()) {
        // The unsigned case has to come first, because is_number_integer is true for unsigned
        // values too. A count above INT64_MAX is capped before the cast, which would otherwise
        // turn it negative.
        if (ex->is_number_unsigned()) {
            a.expires_in = static_cast<std::int64_t>(std::min<std::uint64_t>(ex->get<std::uint64_t>(), INT64_MAX));
        } else if (ex->is_number_integer()) {
            a.expires_in = ex->get<std::int64_t>();
        } else if (ex->is_number_float()) {
            // Clamping comes before the cast because converting a double outside the range of
            // int64 is undefined. So 3599.9 becomes 3599 and 1e30 becomes 1e12; tokens_from_answer
            // narrows the range further.
            a.expires_in = static_cast<std::int64_t>(std::clamp(ex->get<double>(), -1.0, 1e12));
        } else if (!ex->is_null()) {
            // A null lifetime counts as missing, but a string such as "3600" fails the whole
            // answer.
            return AppError::other("failed to parse server response: expires_in is not a number");
        }
    }
    return a;
}

// The client is held by reference across the suspension, so it must live until the request has
// finished. Both callers pass *this and await the result at once.
asio::awaitable<Result<TokenAnswer>> token_request(const OAuthClient& c, http::Query form) {
    http::Request req;
    req.method = "POST";
    req.url = c.token_endpoint;
    req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    // The client identifies itself in one place only: in the header when there is a secret,
    // otherwise in the form. The form must therefore be complete before it is encoded below.
    if (c.client_secret) {
        req.headers.push_back(basic_credentials(c.client_id, *c.client_secret));
    } else {
        form.emplace_back("client_id", c.client_id);
    }
    req.body = http::encode_query(form);
    http::Client client(c.settings);
    auto r = co_await client.send(std::move(req));
    // This covers a request that got no answer at all; an HTTP error status still arrives as a
    // response and is turned into an error by read_token_answer.
    if (!r) co_return AppError::other(fmt::format("request failed: {}", r.error().message()));
    co_return read_token_answer(*r);
}

}  // namespace

std::string OAuthClient::authorize_url(std::string_view state, std::string_view code_challenge) const {
    // OAuth takes the scopes as one parameter separated by spaces; with_query is given the
    // unencoded text.
    std::string scope = fmt::format("{} openid email {}", settings.mail_scope, settings.calendar_scope);
    // Google hands out a refresh token for offline access, and asking for consent makes it do so
    // again for an account that has agreed before. Without these two parameters a repeated login
    // could end with an access token alone.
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
    // The redirect URI must be the same text that authorize_url sent, since the server compares
    // the two. Both read it from the same OAuthClient member.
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
    // All three must be absolute URIs without a fragment, so an empty or relative endpoint is
    // reported here, before a browser opens or a request is sent.
    for (const std::string* u : {&settings.authorization_endpoint, &settings.token_endpoint, &redirect_uri}) {
        auto parsed = boost::urls::parse_absolute_uri(*u);
        if (!parsed) return AppError::auth(parsed.error().message());
    }
    return OAuthClient{client_id,    client_secret, settings.authorization_endpoint, settings.token_endpoint,
                       redirect_uri, settings};
}

asio::awaitable<Result<Tokens>> OAuthFlow::authorize() const {
    // The listener comes first because its port is part of the redirect URI. It is already
    // listening when the browser opens, so a redirect that arrives early waits in the system's
    // queue until recv_redirect accepts it.
    CORE_CO_TRY(listener, RedirectListener::bind());
    std::string redirect_uri = fmt::format("http://127.0.0.1:{}", listener.port());
    CORE_CO_TRY(client, oauth_client(redirect_uri));
    CORE_CO_TRY(pkce, make_pkce());
    CORE_CO_TRY(state, random_token(16));
    std::string url = client.authorize_url(state, pkce.challenge);
    core::log::get("provider::gmail::auth")->info("OAuth: authorize at {}", url);
    // open_url reports success with an empty string. On failure the return destroys the listener,
    // which frees the port.
    if (std::string err = settings.open_url(url); !err.empty()) {
        co_return AppError::auth(fmt::format("could not open browser: {}", err));
    }

    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings.redirect_timeout);
    // The listener can be moved but not copied; holding it through a shared_ptr keeps the lambda
    // copyable. The call moves the listener out, so the lambda can be run once.
    auto wait = [l = std::make_shared<RedirectListener>(std::move(listener)), timeout]() {
        return recv_redirect(std::move(*l), timeout);
    };
    // recv_redirect blocks its thread until the redirect or the timeout, so it is handed to a
    // blocking task while this coroutine is suspended.
    auto redirect = co_await platform::runtime::spawn_blocking(std::move(wait));
    if (!redirect) {
        // Errors of kind Auth, which is what recv_redirect returns, already read well and pass
        // unchanged; other kinds get a prefix.
        if (redirect.error().kind() == AppError::Kind::Auth) co_return redirect.error();
        co_return AppError::auth(fmt::format("redirect task: {}", redirect.error().message()));
    }
    auto [code, got_state] = std::move(*redirect);
    // The state ties the redirect to this login, so it is checked before the code is spent.
    // Comparing the sizes first keeps memcmp within both strings.
    if (got_state.size() != state.size() || std::memcmp(got_state.data(), state.data(), state.size()) != 0) {
        co_return AppError::auth("OAuth CSRF state mismatch");
    }
    auto answer = co_await client.exchange_code(std::move(code), std::move(pkce.verifier));
    if (!answer) co_return AppError::auth(fmt::format("token exchange failed: {}", answer.error().message()));
    // A new login has no earlier refresh token to fall back on, so the result has one only if the
    // server sent it.
    co_return tokens_from_answer(std::move(*answer), std::nullopt, now_secs(settings));
}

asio::awaitable<Result<Tokens>> OAuthFlow::refresh(std::string refresh_token) const {
    // A refresh sends no redirect URI, but oauth_client parses one and refuses a malformed text.
    // Nothing listens on this address.
    CORE_CO_TRY(client, oauth_client("http://127.0.0.1:0"));
    // Passed as a copy because the token is needed again below: when the answer brings no new
    // refresh token, the old one stays in use.
    auto answer = co_await client.refresh(refresh_token);
    if (!answer) co_return AppError::auth(fmt::format("token refresh failed: {}", answer.error().message()));
    co_return tokens_from_answer(std::move(*answer), std::move(refresh_token), now_secs(settings));
}

}  // namespace provider::gmail::auth
