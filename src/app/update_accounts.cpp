// Update arms of accounts, sync and the minute timer.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/lists.h"
#include "provider/calendar/google.h"
#include "provider/gmail/auth.h"

namespace app::arms {

namespace {

// Takes accounts from sign-in to removal and keeps their mail and calendars fresh in between. A
// newly added account gets an entry in mail_providers and in calendar_providers, and later arms
// look in mail_providers to tell whether an account is still signed in. Background work reports
// back as a message, so an arm changes App on the spot and returns the tasks that follow from it.
// Signing out clears the account from App first, then removes it from the store, and the lists are
// read again only once that removal has succeeded. The minute tick wakes due reminders and, with
// accounts signed in, starts the drain and the syncs.
asio::awaitable<core::Result<std::string>> remove_account(store::Store store, AccountId account) {
    auto r = co_await store.remove_account(account);
    if (!r) co_return r.error();
    co_return account.str();
}

// The tag is taken before the read starts and travels with its result, so the SyncFinished arm can
// tell a late read, or one for a list the user has left, and drop it.
Task list_after_sync(App& app) {
    const Tag load = app.next_list_read();
    app.note_whole_read(load);
    return lists::load_task(app.store, app.account_scope, app.current_label,
                            [load](auto r) { return Message(m::SyncFinished{std::move(r), load}); });
}

Task reload_all(App& app) {
    std::vector<Task> tasks;
    tasks.push_back(app.reload_threads());
    tasks.push_back(app.reload_labels());
    tasks.push_back(app.reload_todos());
    return Task::batch(std::move(tasks));
}

}  // namespace

Task on(App& app, m::Authenticated a) {
    if (!a.result) {
        app.status = fmt::format("Offline (auth failed): {}", a.result.error().display());
        return Task::none();
    }
    const core::types::Account& account = *a.result;
    app.online = true;
    app.status = fmt::format("Connected as {}", account.email);
    // A successful sign-in for an account that has no provider here updates only the online flag
    // and the status; no sync is started for it.
    if (!app.mail_providers.count(account.id)) return Task::none();
    std::vector<Task> tasks;
    tasks.push_back(app.sync_account(account.id, true));
    tasks.push_back(app.maybe_drain());
    tasks.push_back(app.sync_calendar(account.id));
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::Synced s) {
    // The pass is marked as ended before anything else is looked at, so a failed pass, or one
    // whose account has since signed out, is closed as well.
    app.runs.end_pass(s.account, s.task);
    // Signed out since the pass ended: the removal under way takes what it wrote.
    if (!app.mail_providers.count(s.account)) return Task::none();
    if (!s.result) {
        app.status = fmt::format("Sync failed: {}", s.result.error().display());
        return Task::none();
    }
    app.status = "Synced";
    std::vector<Task> tasks;
    tasks.push_back(list_after_sync(app));
    tasks.push_back(app.reload_labels());
    tasks.push_back(Task::perform(lists::thread_states(app.store),
                                  [](auto r) { return Message(m::ThreadStatesLoaded{std::move(r)}); }));
    tasks.push_back(app.maybe_prefetch());
    tasks.push_back(app.maybe_prefetch_attachments());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::AddAccountClicked) { return app.dispatch(command::Action::AddAccount); }

Task on(App& app, m::ConnectCancelled) {
    // Raising the count makes the result of an attempt still under way stale: one begun at
    // generation 4 comes back to find 5, and the AccountAdded arm turns it away. The count goes up
    // even when no attempt is held in connecting.
    ++app.connect_generation;
    if (app.connecting) {
        app.connecting.reset();
        app.status = "Add account cancelled";
    }
    return Task::none();
}

Task on(App& app, m::AccountAdded a) {
    // A stale result must leave connecting and the status alone, since both may already belong to
    // a newer attempt.
    if (a.generation != app.connect_generation) {
        // A cancelled or superseded attempt saved tokens nobody will use, unless they are
        // those of an account that is signed in here.
        if (a.result && !app.mail_providers.count(a.result->id) &&
            std::none_of(app.accounts.begin(), app.accounts.end(), [&](const auto& x) { return x.id == a.result->id; }))
            (void)provider::gmail::auth::delete_tokens(a.result->id.str(), app.settings.provider);
        return Task::none();
    }
    if (!a.result) {
        app.connecting.reset();
        app.status = fmt::format("Couldn't add account: {}", a.result.error().display());
        return Task::none();
    }
    // Takes the provider and clears connecting in one step, which ends the attempt. If none was
    // held there is nothing to sign in with, and the account is not added.
    auto provider = std::exchange(app.connecting, nullptr);
    if (!provider) return Task::none();
    const core::types::Account& account = *a.result;
    app.online = true;
    app.runs.signed_in(account.id);
    app.mail_providers[account.id] = provider;
    app.calendar_providers[account.id] = std::make_shared<provider::calendar::google::GoogleCalendarProvider>(
        app.config, account.id.str(), account.email, app.settings.calendar_provider());
    // Signing in again to an account already listed replaces its providers above but adds no
    // second row. The list stays ordered by email, so a new account may land in the middle.
    if (std::none_of(app.accounts.begin(), app.accounts.end(), [&](const auto& x) { return x.id == account.id; })) {
        app.accounts.push_back(account);
        std::sort(app.accounts.begin(), app.accounts.end(),
                  [](const auto& x, const auto& y) { return x.email < y.email; });
    }
    if (!app.active_account) app.active_account = account.id;
    app.status = fmt::format("Connected {}", account.email);
    std::vector<Task> tasks;
    tasks.push_back(app.sync_account(account.id, true, account));
    tasks.push_back(app.reload_threads());
    tasks.push_back(app.reload_labels());
    tasks.push_back(app.sync_calendar(account.id));
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::AccountScopeSelected s) {
    app.account_scope = std::move(s.scope);
    // The open thread and the highlighted row belong to the old scope's list, so both are dropped
    // before the new lists are asked for.
    app.reader_thread.reset();
    app.selection = 0;
    app.show_pane(ViewKind::Inbox);
    return reload_all(app);
}

Task on(App& app, m::SignOutClicked s) {
    const AccountId id = s.account_id;
    // Without its provider the account counts as signed out from here on: a Synced result still on
    // its way for it starts no further work.
    app.mail_providers.erase(id);
    app.calendar_providers.erase(id);
    std::erase_if(app.accounts, [&](const auto& a) { return a.id == id; });
    // The active account passes to the first one left, or to none. A scope narrowed to this
    // account widens to all accounts, while any other scope stays as it is.
    if (app.active_account == id)
        app.active_account = app.accounts.empty() ? std::nullopt : std::optional<AccountId>(app.accounts.front().id);
    if (app.account_scope.one == id) app.account_scope = core::types::AccountScope::all();
    // The highest valid row is size() itself, because row 0 means all accounts. With three
    // accounts and row 3 highlighted, removing one leaves size 2, so the highlight moves to row 2,
    // the last account.
    app.account_selection = std::min(app.account_selection, app.accounts.size());
    // Its running tasks stop, its sync pass and drain lane among them; what they still
    // wrote goes again once each has ended.
    app.runs.sign_out(id);
    app.status = fmt::format("Removing {}…", id.str());
    (void)provider::gmail::auth::delete_tokens(id.str(), app.settings.provider);
    return Task::perform(remove_account(app.store, id),
                         [](auto r) { return Message(m::AccountRemoved{std::move(r)}); });
}

Task on(App& app, m::AccountRemoved r) {
    if (!r.result) {
        app.status = fmt::format("Couldn't remove account: {}", r.result.error().display());
        return Task::none();
    }
    // On success the result holds the id that remove_account handed back. The lists are read only
    // now, after the store has let the account go.
    app.status = fmt::format("Removed {}", *r.result);
    return reload_all(app);
}

Task on(App& app, m::AccountTaskAborted a) { return app.forget_signed_out({a.ran_under}); }

Task on(App& app, m::SnoozesProcessed s) {
    if (!s.result || s.result->empty()) return Task::none();
    // A woken thread no longer has a hidden or reminder state in memory; the list is then read
    // again so that its row can come back.
    for (const auto& id : *s.result) app.thread_states.erase(id);
    app.status = fmt::format("{} reminder(s) returned to the inbox", s.result->size());
    std::vector<Task> tasks;
    tasks.push_back(list_after_sync(app));
    tasks.push_back(app.maybe_drain());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::SyncTick) {
    std::vector<Task> tasks;
    // Reminders are woken even with no account signed in; the first argument tells the store
    // whether there is one.
    tasks.push_back(Task::perform(app.store.wake_due_snoozes(!app.mail_providers.empty(), app.now()),
                                  [](auto r) { return Message(m::SnoozesProcessed{std::move(r)}); }));
    if (app.mail_providers.empty()) {
        // The minute's read again, unless it would bring the rows shown once more.
        if (!app.list_unchanged()) tasks.push_back(list_after_sync(app));
        return Task::batch(std::move(tasks));
    }
    tasks.push_back(app.maybe_drain());
    // The ids are copied out first, so nothing sync_account does to the map can upset the loop
    // over it. The calendars below are handled the same way.
    std::vector<AccountId> ids;
    for (const auto& [id, provider] : app.mail_providers) ids.push_back(id);
    for (const auto& id : ids) tasks.push_back(app.sync_account(id));
    std::vector<AccountId> calendar_ids;
    for (const auto& [id, provider] : app.calendar_providers) calendar_ids.push_back(id);
    for (const auto& id : calendar_ids) tasks.push_back(app.sync_calendar(id));
    return Task::batch(std::move(tasks));
}

// --- keys

using command::Action;

// Row 0 of the accounts overlay stands for all accounts, rows 1 to n for the accounts.
Task in_accounts(App& app, const command::Action& a) {
    const bool on_account = app.account_selection >= 1 && app.account_selection <= app.accounts.size();
    switch (a.kind) {
        case Action::MoveDown:
            // The limit is size(), not size() - 1, since the rows run from 0 to n.
            if (app.account_selection < app.accounts.size()) ++app.account_selection;
            return Task::none();
        case Action::MoveUp:
            if (app.account_selection > 0) --app.account_selection;
            return Task::none();
        case Action::Open: {
            app.close_overlay();
            core::types::AccountScope scope = core::types::AccountScope::all();
            // Row 1 is accounts[0], hence the minus one; on_account has already ruled out row 0
            // and rows past the end.
            if (on_account) scope = core::types::AccountScope::of(app.accounts[app.account_selection - 1].id);
            return app.update(m::AccountScopeSelected{scope});
        }
        case Action::Trash:
            if (on_account) return app.update(m::SignOutClicked{app.accounts[app.account_selection - 1].id});
            return Task::none();
        case Action::AddAccount:
            return app.start_add_account();
        case Action::Back:
        case Action::Accounts:
        case Action::Escape:
            app.close_overlay();
            return Task::none();
        default:
            return Task::none();
    }
}

}  // namespace app::arms
