// Update arms of the reader: opening a thread, its bodies, expanding messages and
// quoted text, and opening attachments.

#include <algorithm>

#include <fmt/format.h>

#include "app/arms.h"
#include "app/reader.h"

namespace app::arms {

namespace {

// Either form is enough: a message with only HTML, or only plain text, counts as having its body.
bool has_no_body(const core::types::Message& msg) { return !msg.body_text && !msg.body_html; }

}  // namespace

Task on(App& app, m::ThreadClicked c) { return app.open_thread(c.thread_id); }

Task on(App& app, m::CloseReader) {
    app.reader_thread.reset();
    // Dropping the loads makes ThreadOpened ignore a thread still being read, which would
    // otherwise bring the reader back after it was closed.
    app.reader_loads.drop();
    app.show_pane(ViewKind::Inbox);
    return Task::none();
}

Task on(App& app, m::MessageToggled t) {
    // The erase doubles as the test: it returns 1 if the message was expanded and is now
    // collapsed, 0 if it still has to be expanded. Collapsing also forgets its quoted text, so it
    // reopens with the quote hidden.
    if (app.expanded.erase(t.message_id)) {
        app.quoted_shown.erase(t.message_id);
    } else {
        app.expanded.insert(t.message_id);
    }
    return Task::none();
}

Task on(App& app, m::QuotedToggled t) {
    // Same toggle by erase: nothing erased means the quote was hidden, so it is now shown.
    if (!app.quoted_shown.erase(t.message_id)) app.quoted_shown.insert(t.message_id);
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
    // The read can succeed and still find no thread, which is reported apart from an error.
    if (!o.result->has_value()) {
        app.status = "Thread not found";
        return Task::none();
    }
    core::types::Thread& thread = **o.result;
    // Worked out before the thread is moved into the app below, after which this reference no
    // longer holds its messages.
    const bool missing = std::any_of(thread.messages.begin(), thread.messages.end(), has_no_body);
    // Invites and responses belong to the thread shown before; they are cleared before the new
    // thread's are loaded.
    app.thread_invites.clear();
    app.invite_responses.clear();
    app.reader_thread = std::move(thread);
    // Built from the app's own copy, so it has to follow the move, and be repeated whenever
    // reader_thread is replaced.
    remake(app.reader_texts, *app.reader_thread);
    app.sync_reader_state();
    app.show_pane(ViewKind::Reader);

    std::vector<Task> tasks;
    tasks.push_back(app.load_invites_for_thread(*app.reader_thread));
    const AccountId account = app.reader_thread->account_id;
    auto it = app.mail_providers.find(account);
    // The thread is shown at once with what the store had. Bodies are fetched only if at least one
    // message lacks one and the account has a provider.
    if (it != app.mail_providers.end() && missing) {
        app.status = "Loading message…";
        const Tag tag = app.runs.next_task();
        // The tag goes both to the sign-out guard and into the reply, where ThreadBodiesLoaded
        // uses it to mark the run as ended.
        tasks.push_back(app.until_sign_out(
            account, tag,
            Task::perform(fetch_thread_bodies(it->second, app.store, account, app.reader_thread->id),
                          [tag](auto r) { return Message(m::ThreadBodiesLoaded{std::move(r), tag}); })));
    }
    return Task::batch(std::move(tasks));
}

Task on(App& app, m::ThreadBodiesLoaded l) {
    // Comes before every early return, so a failed, empty or outdated result also ends its run.
    app.runs.ended(l.task);
    if (!l.result) {
        app.status = fmt::format("Couldn't load message: {}", l.result.error().display());
        return Task::none();
    }
    if (!l.result->has_value()) return Task::none();
    // Only for the thread still on screen: the user may have moved on meanwhile.
    if (!app.reader_thread || app.reader_thread->id != (*l.result)->id) return Task::none();
    // The fetched thread replaces the whole one on screen, so the texts and reader state derived
    // from it are made again, in the same order as in ThreadOpened.
    app.reader_thread = std::move(**l.result);
    remake(app.reader_texts, *app.reader_thread);
    app.sync_reader_state();
    app.refresh_inbox_status();
    return app.load_invites_for_thread(*app.reader_thread);
}

Task on(App& app, m::AttachmentClicked c) {
    app.status = fmt::format("Opening {}…", c.attachment.filename);
    // With no thread in the reader the account is a default one, and the provider below stays null
    // unless the map holds that account; the attachment is still handed to open_attachment.
    const AccountId account = app.reader_thread ? app.reader_thread->account_id : AccountId();
    // A shared pointer of its own keeps the provider alive for the task even if the account's
    // entry leaves the map meanwhile.
    std::shared_ptr<provider::MailProvider> provider;
    if (auto it = app.mail_providers.find(account); it != app.mail_providers.end()) provider = it->second;
    const Tag tag = app.runs.next_task();
    return app.until_sign_out(
        account, tag,
        Task::perform(
            open_attachment(app.store, provider, account, c.message_id, std::move(c.attachment), app.settings),
            [tag](auto r) { return Message(m::AttachmentOpened{std::move(r), tag}); }));
}

Task on(App& app, m::AttachmentOpened o) {
    // Ended before the result is checked, so failures close their run too.
    app.runs.ended(o.task);
    if (!o.result) app.status = fmt::format("Couldn't open attachment: {}", o.result.error().display());
    return Task::none();
}

}  // namespace app::arms
