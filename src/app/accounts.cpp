// Accounts: the add-account flow through the browser, the sync passes the account
// arms start, and the sign-in tickets that keep a signed-out account's tasks from
// leaving its data behind.

#include "app/account_life.h"

#include "app/sync.h"
#include "core/log.h"
#include "provider/gmail/provider.h"

namespace app {

namespace m = message;

bool AccountTicket::current() const { return lives && lives->is_current(*this); }

AccountTicket AccountLives::ticket(const AccountId& account) const {
    std::lock_guard lock(mutex_);
    auto it = lives_.find(account);
    return {shared_from_this(), account, it == lives_.end() ? 0 : it->second.generation};
}

void AccountLives::sign_out(const AccountId& account) {
    std::lock_guard lock(mutex_);
    Life& life = lives_[account];
    ++life.generation;
    life.signed_out = true;
}

void AccountLives::sign_in(const AccountId& account) {
    std::lock_guard lock(mutex_);
    Life& life = lives_[account];
    ++life.generation;
    life.signed_out = false;
}

bool AccountLives::is_current(const AccountTicket& ticket) const {
    std::lock_guard lock(mutex_);
    auto it = lives_.find(ticket.account);
    return (it == lives_.end() ? 0 : it->second.generation) == ticket.generation;
}

bool AccountLives::signed_out(const AccountId& account) const {
    std::lock_guard lock(mutex_);
    auto it = lives_.find(account);
    return it != lives_.end() && it->second.signed_out;
}

asio::awaitable<void> forget_signed_out(store::Store store, std::vector<AccountTicket> tickets) {
    for (const auto& t : tickets) {
        if (t.current() || !t.lives || !t.lives->signed_out(t.account)) continue;
        auto removed = co_await store.remove_account(t.account);
        if (!removed)
            core::log::get("app::accounts")
                ->warn("removing what a task of signed-out {} wrote failed: {}", t.account.str(),
                       removed.error().display());
    }
}

namespace {

// A pass of an account whose sign-in ended while it ran reports nothing: the account
// is gone, or a newer pass of its new sign-in reports instead.
Message synced_or_nothing(AccountId account, std::uint64_t pass, std::optional<core::Result<void>> r) {
    if (!r) return m::Noop{};
    return m::Synced{std::move(*r), std::move(account), pass};
}

asio::awaitable<std::optional<core::Result<void>>> ticketed(asio::awaitable<core::Result<void>> pass,
                                                            store::Store store, AccountTicket ticket) {
    auto r = co_await std::move(pass);
    const bool current = ticket.current();
    std::vector<AccountTicket> tickets{ticket};
    co_await forget_signed_out(std::move(store), std::move(tickets));
    if (!current) co_return std::nullopt;
    co_return r;
}

}  // namespace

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

AccountTicket App::ticket(const AccountId& account) const { return account_lives->ticket(account); }

std::vector<AccountTicket> App::tickets() const {
    std::vector<AccountTicket> out;
    for (const auto& [id, provider] : mail_providers) out.push_back(ticket(id));
    return out;
}

Task App::sync_account(const AccountId& account) {
    auto it = mail_providers.find(account);
    if (it == mail_providers.end() || syncing.count(account)) return Task::none();
    syncing.insert(account);
    const std::uint64_t tag = sync_pass[account] = ++last_sync_pass;
    auto clock = [s = settings] { return s.now(); };
    AccountTicket t = ticket(account);
    auto pass = run_provider_sync(store, it->second, account, clock, [t] { return t.current(); });
    return Task::perform(ticketed(std::move(pass), store, t),
                         [account, tag](auto r) { return synced_or_nothing(account, tag, std::move(r)); });
}

Task App::first_sync(const AccountId& account, std::optional<core::types::Account> added) {
    auto it = mail_providers.find(account);
    // A pass of the account already running keeps it: two never overlap.
    if (it == mail_providers.end() || syncing.count(account)) return Task::none();
    syncing.insert(account);
    const std::uint64_t tag = sync_pass[account] = ++last_sync_pass;
    auto clock = [s = settings] { return s.now(); };
    AccountTicket t = ticket(account);
    auto pass = app::first_sync(store, it->second, account, std::move(added), clock, [t] { return t.current(); });
    return Task::perform(ticketed(std::move(pass), store, t),
                         [account, tag](auto r) { return synced_or_nothing(account, tag, std::move(r)); });
}

}  // namespace app
