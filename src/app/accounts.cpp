// Accounts: the add-account flow through the browser, the sync passes the account
// arms start, and what keeps a signed-out account's tasks from leaving its data
// behind: signing out aborts them, and the end of a task that ran under an earlier
// sign-in removes what it may still have written.

#include "app/sync.h"
#include "core/log.h"
#include "provider/gmail/provider.h"

namespace app {

namespace m = message;

namespace {

asio::awaitable<Message> remove_leftovers(store::Store store, AccountId account) {
    auto removed = co_await store.remove_account(account);
    if (!removed)
        core::log::get("app::accounts")
            ->warn("removing what a task of signed-out {} wrote failed: {}", account.str(), removed.error().display());
    co_return m::Noop{};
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

m::SignIn App::sign_in_of(const AccountId& account) const { return {account, sign_ins.current(account)}; }

std::vector<m::SignIn> App::provider_sign_ins() const {
    std::vector<m::SignIn> out;
    for (const auto& [id, provider] : mail_providers) out.push_back(sign_in_of(id));
    return out;
}

Task App::until_sign_out(const AccountId& account, std::uint64_t tag, Task task) {
    auto [abortable, handle] = task.abortable(Message(m::AccountTaskAborted{sign_in_of(account)}));
    account_tasks.hold(tag, account, std::move(handle));
    return std::move(abortable);
}

Task App::forget_signed_out(const std::vector<m::SignIn>& ran) const {
    std::vector<Task> tasks;
    for (const auto& r : ran) {
        const bool signed_out_since = sign_ins.current(r.account) != r.generation && !mail_providers.count(r.account);
        if (signed_out_since) tasks.push_back(Task::perform(remove_leftovers(store, r.account)));
    }
    return Task::batch(std::move(tasks));
}

Task App::sync_account(const AccountId& account) {
    auto it = mail_providers.find(account);
    if (it == mail_providers.end() || syncing.count(account)) return Task::none();
    syncing.insert(account);
    const std::uint64_t pass = sync_pass[account] = ++last_sync_pass;
    const std::uint64_t tag = account_tasks.next();
    auto clock = [s = settings] { return s.now(); };
    return until_sign_out(account, tag,
                          Task::perform(run_provider_sync(store, it->second, account, clock),
                                        [account, pass, tag](auto r) {
                                            return Message(m::Synced{std::move(r), account, pass, tag});
                                        }));
}

Task App::first_sync(const AccountId& account, std::optional<core::types::Account> added) {
    auto it = mail_providers.find(account);
    // A pass of the account already running keeps it: two never overlap.
    if (it == mail_providers.end() || syncing.count(account)) return Task::none();
    syncing.insert(account);
    const std::uint64_t pass = sync_pass[account] = ++last_sync_pass;
    const std::uint64_t tag = account_tasks.next();
    auto clock = [s = settings] { return s.now(); };
    return until_sign_out(
        account, tag,
        Task::perform(app::first_sync(store, it->second, account, std::move(added), clock),
                      [account, pass, tag](auto r) { return Message(m::Synced{std::move(r), account, pass, tag}); }));
}

}  // namespace app
