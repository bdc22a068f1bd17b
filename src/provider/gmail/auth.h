#pragma once
// OAuth 2 for one account: token files (auth_tokens.cpp), the interactive login through
// the browser and refresh (auth_oauth.cpp) with a loopback redirect (auth_redirect.cpp),
// and the user-info request (auth_userinfo.cpp).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "platform/runtime.h"
#include "provider/settings.h"

namespace provider::gmail::auth {

namespace asio = boost::asio;
using core::Result;

struct Tokens {
    std::string access_token;  // empty: none
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0;  // unix seconds

    // Valid while now + 60 < expires_at.
    bool valid_at(std::int64_t now) const { return !access_token.empty() && now + 60 < expires_at; }
};

// The settings' clock in unix seconds, never before 1970: what token lifetimes are
// counted against.
std::int64_t now_secs(const Settings& settings);

// The token file holds the same three members.
using PersistedTokens = Tokens;

// The token file's text: pretty JSON, two-space indentation, no final line break.
std::string tokens_to_file_text(const Tokens& tokens);
// Members in any order, unknown keys skipped, a repeated key refused, a missing or null
// "refresh_token" read as none. Errors carry the JSON reader's text.
Result<Tokens> tokens_from_file_text(std::string_view text);

// What the token endpoint answered.
struct TokenAnswer {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;
};

// Tokens from an answer: a missing refresh token keeps `previous_refresh`, a missing
// lifetime gives one hour.
Tokens tokens_from_answer(TokenAnswer answer, std::optional<std::string> previous_refresh, std::int64_t now);

// A configured OAuth 2 client. Its token requests authenticate the client with HTTP
// Basic when a secret is set, else with the client id in the form body. Errors carry
// only the client's error text (callers add their own prefix).
struct OAuthClient {
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string redirect_uri;
    Settings settings;

    // The authorization URL with the PKCE challenge (S256), the state, the scopes
    // (mail, "openid", "email", calendar) and offline access with consent.
    std::string authorize_url(std::string_view state, std::string_view code_challenge) const;
    asio::awaitable<Result<TokenAnswer>> exchange_code(std::string code, std::string code_verifier) const;
    asio::awaitable<Result<TokenAnswer>> refresh(std::string refresh_token) const;
};

// The OAuth client settings of one provider.
struct OAuthFlow {
    std::string client_id;
    std::optional<std::string> client_secret;
    Settings settings;

    Result<OAuthClient> oauth_client(const std::string& redirect_uri) const;
    asio::awaitable<Result<Tokens>> authorize() const;
    asio::awaitable<Result<Tokens>> refresh(std::string refresh_token) const;
};

// PKCE (RFC 7636): a random verifier of 43 characters and its S256 challenge, both
// base64url without padding.
struct Pkce {
    std::string verifier;
    std::string challenge;
};
Result<Pkce> make_pkce();
// `n` random bytes from the system's generator, base64url-encoded.
Result<std::string> random_token(std::size_t n);

// The one-shot redirect listener, bound to 127.0.0.1 on an ephemeral port.
class RedirectListener {
public:
    static Result<RedirectListener> bind();
    RedirectListener(RedirectListener&&) noexcept;
    RedirectListener& operator=(RedirectListener&&) noexcept;
    ~RedirectListener();

    std::uint16_t port() const;

    struct Impl;
    std::unique_ptr<Impl> impl;

private:
    RedirectListener();
};

// Blocks up to `timeout` for the browser's redirect and returns (code, state). Several
// connections are accepted (browsers open idle ones ahead); the first request for "/",
// or for another path with a code, state or error, is taken and answered with the
// completion page. Other requests ("/favicon.ico") are answered 404 and the wait goes on.
Result<std::pair<std::string, std::string>> recv_redirect(RedirectListener server, std::chrono::milliseconds timeout);

// Handles become file names: refused when empty or holding "/", "\", NUL or a leading
// ".".
bool valid_handle(std::string_view handle);

// The token file's path; its directory is created owner-only (0700) when missing.
Result<std::filesystem::path> token_file(const std::string& handle, const Settings& settings = {});
// A token file that is a symbolic link, or no regular file, is refused.
Result<std::optional<Tokens>> load_tokens(const std::string& handle, const Settings& settings = {});
// Writes a new 0600 file beside the target and renames it over the target, so readers
// only ever see a whole file. A target that is a symbolic link is refused.
Result<void> store_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings = {});
// The same for refreshed tokens: refused when the file is gone (the account was signed
// out meanwhile), so a late refresh never brings a deleted secret back.
Result<void> store_refreshed_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings = {});
// Serialised with the writes above, so a write that checked for the file cannot land
// after the file was deleted.
Result<void> delete_tokens(const std::string& handle, const Settings& settings = {});

// Serialises refresh-and-write of one token file among all providers of the process.
std::shared_ptr<platform::runtime::AsyncMutex> token_file_lock(const std::filesystem::path& file);

asio::awaitable<Result<std::string>> fetch_user_email(std::string access_token, const Settings& settings);

// Tokens valid now for `handle`, under the lock of its token file, which every provider
// of the account shares: the file's own when they are still valid (another provider
// refreshed meanwhile), else refreshed with the file's refresh token, or the caller's
// `held_refresh` when the file has none or cannot be read, and written back.
asio::awaitable<Result<Tokens>> valid_tokens_through_file(const OAuthFlow& oauth, std::string handle,
                                                          std::optional<std::string> held_refresh);

// A valid access token from the token file of `handle` alone. The calendar provider
// runs this before every request.
asio::awaitable<Result<std::string>> valid_access_token(const OAuthFlow& oauth, std::string handle);

}  // namespace provider::gmail::auth
