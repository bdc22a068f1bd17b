// Update arms of the thread list, the reader, thread loading, search, thread states and
// the prefetch and attachment results.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/lists.h"
#include "app/reader.h"

namespace app::arms {

namespace {

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}

asio::awaitable<core::Result<std::vector<core::types::Thread>>> search(store::Store store, std::string query,
                                                                      std::optional<AccountId> account) {
    co_return co_await store.search(std::move(query), std::move(account));
}

// A full-text search for `query` as typed, tagged so a late result can be told apart.
Task search_task(App& app, std::string query) {
    const Tag tag = app.searches.next();
    return Task::perform(search(app.store, std::move(query), app.account_scope.one),
                         [tag](auto r) { return Message(m::SearchResults{std::move(r), tag}); });
}

void clamp_selection(App& app) {
    if (app.selection >= app.threads.size()) app.selection = app.threads.empty() ? 0 : app.threads.size() - 1;
}

bool has_no_body(const core::types::Message& msg) { return !msg.body_text && !msg.body_html; }

}  // namespace

Task on(App& app, m::Action a) { return app.dispatch(std::move(a.action)); }

Task on(App& app, m::SelectNext) {
    if (app.selection + 1 < app.threads.size()) ++app.selection;
    return app.keep_selection_visible();
}

Task on(App& app, m::SelectPrevious) {
    if (app.selection > 0) --app.selection;
    return app.keep_selection_visible();
}

Task on(App& app, m::SelectIndex s) {
    if (s.index < app.threads.size()) app.selection = s.index;
    return app.keep_selection_visible();
}

Task on(App& app, m::InboxScrolled s) {
    app.inbox_viewport = s.viewport;
    return Task::none();
}

Task on(App& app, m::ThreadClicked c) { return app.open_thread(c.thread_id); }

Task on(App& app, m::CloseReader) {
    app.reader_thread.reset();
    app.reader_loads.drop();
    app.show_pane(ViewKind::Inbox);
    return Task::none();
}

Task on(App& app, m::MessageToggled t) {
    if (app.expanded.erase(t.message_id)) {
        app.quoted_shown.erase(t.message_id);
    } else {
        app.expanded.insert(t.message_id);
    }
    return Task::none();
}

Task on(App& app, m::QuotedToggled t) {
    if (!app.quoted_shown.erase(t.message_id)) app.quoted_shown.insert(t.message_id);
    return Task::none();
}

Task on(App& app, m::ThreadsLoaded l) {
    // The search results stay the list until the user leaves them.
    if (app.search_listed) return Task::none();
    if (!l.result) {
        app.status = fmt::format("Error loading threads: {}", l.result.error().display());
        return Task::none();
    }
    app.threads = std::move(*l.result);
    clamp_selection(app);
    app.refresh_inbox_status();
    return Task::none();
}

Task on(App& app, m::ThreadOpened o) {
    // The user opened another thread since, or closed the reader (some panes close it
    // by switching away without a word to the reader).
    if (!app.reader_loads.wanted(o.load) || app.base_view_kind != ViewKind::Reader) return Task::none();
    if (!o.result) {
        app.status = fmt::format("Error opening thread: {}", o.result.error().display());
        return Task::none();
    }
    if (!o.result->has_value()) {
        app.status = "Thread not found";
        return Task::none();
    }
    core::types::Thread& thread = **o.result;
    const bool missing = std::any_of(thread.messages.begin(), thread.messages.end(), has_no_body);
    app.thread_invites.clear();
    app.invite_responses.clear();
    app.reader_thread = std::move(thread);
    app.sync_reader_state();
    app.show_pane(ViewKind::Reader);

    std::vector<Task> tasks;
    tasks.push_back(app.load_invites_for_thread(*app.reader_thread));
    auto it = app.mail_providers.find(app.reader_thread->account_id);
    if (it != app.mail_providers.end() && missing) {
        app.status = "Loading message…";
        tasks.push_back(Task::perform(
            then_forget_signed_out(
                fetch_thread_bodies(it->second, app.store, app.reader_thread->account_id, app.reader_thread->id),
                app.store, {app.ticket(app.reader_thread->account_id)}),
            [](auto r) { return Message(m::ThreadBodiesLoaded{std::move(r)}); }));
    }
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::ThreadBodiesLoaded l) {
    if (!l.result) {
        app.status = fmt::format("Couldn't load message: {}", l.result.error().display());
        return Task::none();
    }
    if (!l.result->has_value()) return Task::none();
    // Only for the thread still on screen: the user may have moved on meanwhile.
    if (!app.reader_thread || app.reader_thread->id != (*l.result)->id) return Task::none();
    app.reader_thread = std::move(**l.result);
    app.sync_reader_state();
    app.refresh_inbox_status();
    return app.load_invites_for_thread(*app.reader_thread);
}

Task on(App& app, m::LabelsLoaded l) {
    if (l.result) app.labels = std::move(*l.result);
    return Task::none();
}

Task on(App& app, m::SearchResults r) {
    // A result of an older query, or one that arrives after search closed, is stale.
    if (!app.searches.wanted(r.query)) return Task::none();
    if (!r.result) {
        app.status = fmt::format("Search error: {}", r.result.error().display());
        return Task::none();
    }
    app.threads = std::move(*r.result);
    app.selection = 0;
    app.status = fmt::format("Search · {} result(s)", app.threads.size());
    return Task::none();
}

Task on(App& app, m::SearchChanged c) {
    app.search_query = std::move(c.text);
    if (!trimmed(app.search_query).empty()) return search_task(app, app.search_query);
    const Tag tag = app.searches.next();
    return lists::load_task(app.store, app.account_scope, app.current_label,
                            [tag](auto r) { return Message(m::SearchResults{std::move(r), tag}); });
}

// The card closes and its results become the list, so they open like any other thread.
Task on(App& app, m::SearchSubmitted) {
    app.search_listed = true;
    app.reader_thread.reset();
    app.reader_loads.drop();
    app.selection = 0;
    app.show_pane(ViewKind::Inbox);
    return search_task(app, app.search_query);
}

Task on(App& app, m::SearchClosed) {
    app.close_overlay();
    app.search_query.clear();
    app.searches.drop();
    app.search_listed = false;
    return app.reload_threads();
}

Task on(App& app, m::ThreadStatesLoaded l) {
    if (!l.result) return Task::none();
    app.thread_states.clear();
    for (auto& [id, state] : *l.result) app.thread_states[id] = state;
    return Task::none();
}

Task on(App& app, m::SyncFinished f) {
    if (!f.result) return Task::none();
    const bool plain_inbox = !app.search_listed && app.base_view_kind == ViewKind::Inbox &&
                             (app.view_kind == ViewKind::Inbox || app.threads.empty());
    if (!plain_inbox) return Task::none();
    app.threads = std::move(*f.result);
    clamp_selection(app);
    app.refresh_inbox_status();
    return Task::none();
}

Task on(App& app, m::BodiesPrefetched p) {
    app.prefetching = false;
    app.prefetch_left = p.left;
    std::vector<Task> tasks;
    if (p.online) {
        if (p.fetched > 0 && p.left > 0) tasks.push_back(app.maybe_prefetch());
    } else {
        app.online = false;
    }
    tasks.push_back(app.maybe_prefetch_attachments());
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::AttachmentsPrefetched p) {
    app.prefetching_attachments = false;
    if (!p.online) {
        app.caching_attachments = false;
        app.online = false;
        return Task::none();
    }
    app.caching_attachments = p.more;
    if (p.fetched > 0 && p.more) return app.maybe_prefetch_attachments();
    return Task::none();
}

Task on(App& app, m::AttachmentClicked c) {
    app.status = fmt::format("Opening {}…", c.attachment.filename);
    const AccountId account = app.reader_thread ? app.reader_thread->account_id : AccountId();
    std::shared_ptr<provider::MailProvider> provider;
    if (auto it = app.mail_providers.find(account); it != app.mail_providers.end()) provider = it->second;
    return Task::perform(
        then_forget_signed_out(
            open_attachment(app.store, provider, account, c.message_id, std::move(c.attachment), app.settings),
            app.store, {app.ticket(account)}),
        [](auto r) { return Message(m::AttachmentOpened{std::move(r)}); });
}

Task on(App& app, m::AttachmentOpened o) {
    if (!o.result) app.status = fmt::format("Couldn't open attachment: {}", o.result.error().display());
    return Task::none();
}

Task on(App&, m::Noop) { return Task::none(); }

}  // namespace app::arms
