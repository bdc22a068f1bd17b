// The account's sign-in on GmailProvider: tokens kept valid (shared with the calendar
// provider through the token file), the credentials of a session, and authentication.
// The steps themselves are in auth_tokens.cpp, auth_oauth.cpp, auth_redirect.cpp and
// auth_userinfo.cpp.

#include "provider/gmail/auth.h"

#include <fmt/format.h>

#include "core/log.h"
#include "provider/gmail/provider.h"

namespace provider::gmail {

using namespace auth;
using core::AppError;

// Keeps one set of OAuth tokens in memory, backed by a token file per account, and hands out an
// email and access token pair for a session. authenticate() fills the tokens, the handle and the
// account; credentials() first runs ensure_token() and then reads them, so it fails until an
// account has been set. Tokens, handle and account each have their own mutex. ensure_token() holds
// the token mutex across its refresh, so concurrent callers wait and then find the renewed tokens.
asio::awaitable<Result<void>> GmailProvider::ensure_token() {
    if (oauth.client_id.empty()) co_return AppError::auth("no Google OAuth credentials configured");
    auto guard = co_await tokens_mutex.lock();
    auto current_handle = handle();
    // The file is read only when memory holds neither token; an expired access token in memory
    // goes straight to the checks below.
    if (tokens.access_token.empty() && !tokens.refresh_token && current_handle) {
        CORE_CO_TRY(loaded, load_tokens(*current_handle, settings_));
        if (loaded) tokens = std::move(*loaded);
    }
    if (tokens.valid_at(now_secs(settings_))) co_return Result<void>{};
    if (!tokens.refresh_token) co_return AppError::auth("no refresh token; re-authentication required");

    if (current_handle) {
        // The calendar provider of this account refreshes through the same file.
        CORE_CO_TRY(fresh, co_await valid_tokens_through_file(oauth, *current_handle, tokens.refresh_token));
        tokens = std::move(fresh);
    } else {
        CORE_CO_TRY(fresh, co_await oauth.refresh(*tokens.refresh_token));
        tokens = std::move(fresh);
    }
    co_return Result<void>{};
}

// ensure_token() has released the token mutex by the time it returns, so locking it again here
// cannot deadlock. Each lock ends with its block, so the two are never held together.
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
    // An expired access token with a refresh token is renewed without the user; with no refresh
    // token either, the full authorization runs.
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
    // The old file goes only after the new one is stored, so a failed store leaves it in place. A
    // failed removal is logged and sign-in continues.
    if (previous && *previous != email) {
        if (auto d = delete_tokens(*previous, settings_); !d) {
            core::log::get("provider::gmail::auth")
                ->warn("could not remove the token file of {}: {}", *previous, d.error().display());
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
