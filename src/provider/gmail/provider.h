#pragma once
// The mail provider of one account: IMAP with the service's extensions, SMTP and
// OAuth 2. Its operations are implemented across auth.cpp, sync.cpp, ops.cpp and
// smtp.cpp of this folder.

#include "core/config.h"
#include "core/types.h"
#include "platform/runtime.h"
#include "provider/gmail/auth.h"
#include "provider/provider.h"
#include "provider/settings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace provider::gmail {

namespace imap {
class ImapConn;
}

class GmailProvider : public MailProvider, public std::enable_shared_from_this<GmailProvider> {
public:
    GmailProvider(core::config::AppConfig config, std::optional<std::string> account_handle,
                  Settings settings = {});
    ~GmailProvider() override;

    // A copy of the current account handle (the name part of the token file).
    std::optional<std::string> handle() const;

    // MailProvider
    asio::awaitable<Result<core::types::Account>> authenticate() override;
    asio::awaitable<Result<std::vector<core::types::Label>>> list_labels() override;
    asio::awaitable<Result<std::vector<core::types::Thread>>> list_threads(std::optional<core::types::LabelId> label,
                                                                           std::size_t limit) override;
    asio::awaitable<Result<core::types::Thread>> get_thread(core::types::ThreadId thread_id) override;
    // Fetched in batches: a few round trips for many threads.
    asio::awaitable<Result<std::vector<Result<core::types::Thread>>>> get_threads(
        std::vector<core::types::ThreadId> thread_ids) override;
    asio::awaitable<Result<std::string>> get_attachment(core::types::MessageId message_id,
                                                        std::string section) override;
    asio::awaitable<Result<void>> send_message(Draft draft) override;
    // The session's QUIT goes only after `accepted` (smtp::send).
    asio::awaitable<Result<void>> send_recorded(Draft draft, Accepted accepted) override;
    asio::awaitable<Result<void>> modify_labels(core::types::ThreadId thread_id, std::vector<core::types::LabelId> add,
                                                std::vector<core::types::LabelId> remove) override;
    asio::awaitable<Result<void>> modify_message_labels(core::types::ThreadId thread_id,
                                                        std::vector<core::types::MessageId> message_ids,
                                                        std::vector<core::types::LabelId> add,
                                                        std::vector<core::types::LabelId> remove) override;
    asio::awaitable<Result<MailSyncResult>> sync(std::optional<std::string> cursor) override;

    // Makes `tokens` hold a valid access token.
    asio::awaitable<Result<void>> ensure_token();
    // The account's address and a valid access token, for IMAP and SMTP.
    asio::awaitable<Result<std::pair<std::string, std::string>>> credentials();
    // The locked connection slot, holding a connected session: credentials first
    // (before the lock), then the lock, then a connect when the slot is empty. The
    // caller keeps the guard for its whole operation.
    asio::awaitable<Result<platform::runtime::AsyncMutex::Guard>> imap_conn();

    const Settings& settings() const { return settings_; }

    // Record fields, in declared order.
    core::config::AppConfig config;
    auth::OAuthFlow oauth;
    platform::runtime::AsyncMutex tokens_mutex;
    auth::Tokens tokens;  // guarded by tokens_mutex
    mutable std::mutex account_mutex;
    std::optional<core::types::Account> account;  // guarded by account_mutex
    mutable std::mutex handle_mutex;
    std::optional<std::string> account_handle;  // guarded by handle_mutex
    // The connection slot: at most one IMAP session per account, held for a whole
    // operation. Empty when not connected.
    platform::runtime::AsyncMutex imap_mutex;
    std::unique_ptr<imap::ImapConn> imap;  // guarded by imap_mutex
    platform::runtime::AsyncMutex inbox_mutex;
    std::set<std::uint64_t> inbox_thrids;  // guarded by inbox_mutex

private:
    Settings settings_;
};

}  // namespace provider::gmail
