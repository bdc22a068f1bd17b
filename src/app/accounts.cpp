// Accounts: the run of each signed-in account, the add-account flow through the
// browser, the sync passes the account arms start, and what keeps a signed-out account's tasks from leaving its data
// behind: signing out aborts them, and the end of a task that ran under an earlier
// sign-in removes what it may still have written.

#include <algorithm>

#include "app/sync.h"
#include "core/log.h"
#include "provider/gmail/provider.h"

namespace app {

namespace m = message;

namespace {

// A failed removal is only logged, and the task still yields Noop, so its end reports no error to
// the app.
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
    // A set `connecting` turns further requests away, so a second click neither replaces the
    // provider in use nor raises the generation.
    if (connecting) {
        status = "Already connecting an account…";
        return Task::none();
    }
    auto provider = std::make_shared<provider::gmail::GmailProvider>(config, std::nullopt, settings.provider);
    connecting = provider;
    // Each attempt gets its own number, which travels back in AccountAdded, so a result can be
    // matched to the attempt that produced it.
    const std::uint64_t generation = ++connect_generation;
    status = "Opening browser to connect an account…";
    close_overlay();
    // The provider is a parameter, not a capture: a coroutine keeps its parameters in its own
    // frame, while captures would die with this lambda when the function returns.
    auto work = [](std::shared_ptr<provider::MailProvider> p) -> asio::awaitable<core::Result<core::types::Account>> {
        co_return co_await p->authenticate();
    };
    return Task::perform(work(provider),
                         [generation](auto r) { return Message(m::AccountAdded{generation, std::move(r)}); });
}

// ---- AccountRuns ----

AccountRun* AccountRuns::find(const AccountId& account) {
    auto it = accounts.find(account);
    return it == accounts.end() ? nullptr : &it->second;
}

const AccountRun* AccountRuns::find(const AccountId& account) const {
    auto it = accounts.find(account);
    return it == accounts.end() ? nullptr : &it->second;
}

// An account without a run reads as 0, which is how a signed-out account differs from the number
// its tasks were started under.
std::uint64_t AccountRuns::sign_in(const AccountId& account) const {
    const AccountRun* run = find(account);
    return run ? run->sign_in : 0;
}

// One counter serves all accounts, so adding an account again gives it a new number. With the
// counter at 4, A gets 5, B gets 6, and A after a sign-out gets 7; a task stamped 5 no longer
// matches.
void AccountRuns::signed_in(const AccountId& account) { accounts[account].sign_in = ++last_sign_in; }

void AccountRuns::sign_out(const AccountId& account) {
    auto it = accounts.find(account);
    if (it == accounts.end()) return;
    // The handles live in the run, so they are aborted before the erase drops them.
    for (const auto& [tag, handle] : it->second.tasks) handle.abort();
    accounts.erase(it);
}

// Without a run the handle is dropped, and a later sign_out can't abort that task.
void AccountRuns::hold(const AccountId& account, Tag tag, kit::Handle handle) {
    if (AccountRun* run = find(account)) run->tasks[tag] = std::move(handle);
}

// Only the tag is known here, so all runs are searched; a tag whose run was erased at sign-out is
// simply not found.
void AccountRuns::ended(Tag tag) {
    for (auto& [account, run] : accounts)
        if (run.tasks.erase(tag) > 0) return;
}

std::size_t AccountRuns::tasks_of(const AccountId& account) const {
    const AccountRun* run = find(account);
    return run ? run->tasks.size() : 0;
}

std::optional<Tag> AccountRuns::start_pass(const AccountId& account) {
    AccountRun* run = find(account);
    if (!run || run->syncing()) return std::nullopt;
    run->sync_pass = next_task();
    return run->sync_pass;
}

// The marker is cleared only by the pass that set it. If pass 7 ends after its account was signed
// out and added again, and pass 9 is running, 9 stays marked.
void AccountRuns::end_pass(const AccountId& account, Tag tag) {
    ended(tag);
    AccountRun* run = find(account);
    if (run && run->sync_pass == tag) run->sync_pass = {};
}

bool AccountRuns::syncing(const AccountId& account) const {
    const AccountRun* run = find(account);
    return run && run->syncing();
}

bool AccountRuns::any_syncing() const {
    return std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return a.second.syncing(); });
}

std::optional<Tag> AccountRuns::start_lane(const AccountId& account) {
    AccountRun* run = find(account);
    if (!run || run->drain.running()) return std::nullopt;
    run->drain.task = next_task();
    return run->drain.task;
}

bool AccountRuns::lane_ended(const m::OutboxDrained& pass) {
    ended(pass.task);
    auto it = accounts.find(pass.account);
    if (it == accounts.end()) return false;
    AccountRun& run = it->second;
    if (pass.sign_in != run.sign_in) {
        run.drain.task = {};
        return false;
    }
    // Only a pass of the present sign-in gets here, so an earlier one can't change what the lane
    // records as owed or offline.
    run.drain.passed(pass.owed, pass.online, pass.processed);
    return true;
}

bool AccountRuns::draining() const {
    return std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return a.second.drain.running(); });
}

bool AccountRuns::offline() const {
    return std::any_of(accounts.begin(), accounts.end(), [](const auto& a) { return a.second.drain.offline; });
}

// ---- App ----

m::SignIn App::sign_in_of(const AccountId& account) { return {account, runs.sign_in(account)}; }

std::vector<m::SignIn> App::provider_sign_ins() {
    std::vector<m::SignIn> out;
    for (const auto& [id, provider] : mail_providers) out.push_back(sign_in_of(id));
    return out;
}

// The sign-in is read now, while the run exists; after sign_out it would read as 0.
Task App::until_sign_out(const AccountId& account, Tag tag, Task task) {
    auto [abortable, handle] = task.abortable(Message(m::AccountTaskAborted{sign_in_of(account)}));
    runs.hold(account, tag, std::move(handle));
    return std::move(abortable);
}

Task App::forget_signed_out(const std::vector<m::SignIn>& ran) const {
    std::vector<Task> tasks;
    for (const auto& r : ran) {
        // Both conditions matter: a changed number alone may mean the account was added again, and
        // its provider then shows that the stored data belongs to the new sign-in and must stay.
        const bool signed_out_since = runs.sign_in(r.account) != r.generation && !mail_providers.count(r.account);
        if (signed_out_since) tasks.push_back(Task::perform(remove_leftovers(store, r.account)));
    }
    return Task::batch(std::move(tasks));
}

Task App::sync_account(const AccountId& account, bool first, std::optional<core::types::Account> added) {
    auto it = mail_providers.find(account);
    if (it == mail_providers.end()) return Task::none();
    // The provider is looked up first, because start_pass marks the account as syncing and an
    // early return after it would leave that mark with no task to end it. A request during a
    // running pass is dropped, not queued.
    const std::optional<Tag> tag = runs.start_pass(account);
    if (!tag) return Task::none();
    // The clock owns a copy of the settings, so the pass can call it later without reaching into
    // the App.
    auto clock = [s = settings] { return s.now(); };
    auto synced = [account, tag = *tag](auto r) { return Message(m::Synced{std::move(r), account, tag}); };
    Task pass;
    if (first)
        pass = Task::perform(app::first_sync(store, it->second, account, std::move(added), clock), synced);
    else
        pass = Task::perform(run_provider_sync(store, it->second, account, clock), synced);
    return until_sign_out(account, *tag, std::move(pass));
}

}  // namespace app
