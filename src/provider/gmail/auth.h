#pragma once
// OAuth 2 for one account: token files, the interactive login through the browser with
// a loopback redirect, refresh, and the user-info request.

#include "core/error.h"
#include "provider/settings.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// The OAuth client settings of one provider.
struct OAuthFlow {
    std::string client_id;
    std::optional<std::string> client_secret;
    Settings settings;

    asio::awaitable<Result<Tokens>> authorize() const;
    asio::awaitable<Result<Tokens>> refresh(std::string refresh_token) const;
};

Result<std::filesystem::path> token_file(const std::string& handle, const Settings& settings = {});
Result<std::optional<Tokens>> load_tokens(const std::string& handle, const Settings& settings = {});
Result<void> store_tokens(const std::string& handle, const Tokens& tokens, const Settings& settings = {});
Result<void> delete_tokens(const std::string& handle, const Settings& settings = {});

asio::awaitable<Result<std::string>> fetch_user_email(std::string access_token, const Settings& settings);

}  // namespace provider::gmail::auth
