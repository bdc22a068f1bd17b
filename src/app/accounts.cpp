// Accounts: the add-account flow through the browser, and the sync passes the account
// arms start.

#include "app/not_built.h"
#include "app/sync.h"
#include "provider/gmail/provider.h"

namespace app {

namespace m = message;

Task App::start_add_account() {
    if (config.google_client_id.empty()) {
        status = "No Google OAuth client configured";
        return Task::none();
    }
    if (connecting) {
        status = "Already connecting an account…";
        return Task::none();
    }
    auto provider = std::make_shared<provider::gmail::GmailProvider>(config, std::nullopt, settings.provider);
    connecting = provider;
    const std::uint64_t generation = ++connect_generation;
    status = "Opening browser to connect an account…";
    close_overlay();
    auto work = [](std::shared_ptr<provider::MailProvider> p) -> asio::awaitable<core::Result<core::types::Account>> {
        co_return co_await p->authenticate();
    };
    return Task::perform(work(provider),
                         [generation](auto r) { return Message(m::AccountAdded{generation, std::move(r)}); });
}

Task App::sync_account(const AccountId& account) {
    auto it = mail_providers.find(account);
    if (it == mail_providers.end() || syncing.count(account)) return Task::none();
    syncing.insert(account);
    auto clock = [s = settings] { return s.now(); };
    return Task::perform(run_provider_sync(store, it->second, account, clock),
                         [account](auto r) { return Message(m::Synced{std::move(r), account}); });
}

Task App::first_sync(const AccountId& account, std::optional<core::types::Account> added) {
    auto it = mail_providers.find(account);
    if (it == mail_providers.end()) return Task::none();
    syncing.insert(account);
    auto clock = [s = settings] { return s.now(); };
    return Task::perform(app::first_sync(store, it->second, account, std::move(added), clock),
                         [account](auto r) { return Message(m::Synced{std::move(r), account}); });
}

}  // namespace app
