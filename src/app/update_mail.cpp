// Update arms of mail changes and the outbox: the buttons that ask for a change, the
// results of the store writes of changes and undos (kept, rolled back, shown again when an
// undo failed), a block's result reaching the sender's other threads, and what the drain
// and a queued send tell the list; then the mail keys of every view and the "go to" lists.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/arms.h"
#include "app/handlers.h"
#include "app/keys.h"
#include "app/selection.h"
#include "app/triage.h"

namespace app::arms {

// The list's and the reader's buttons ask for the same changes the keys make.
Task on(App& app, m::ArchiveRequested) { return app.dispatch(command::Action::Archive); }
Task on(App& app, m::TrashRequested) { return app.dispatch(command::Action::Trash); }
Task on(App& app, m::StarRequested) { return app.dispatch(command::Action::Star); }
Task on(App& app, m::MarkReadRequested) { return app.dispatch(command::Action::MarkRead); }
Task on(App& app, m::MarkUnreadRequested) { return app.dispatch(command::Action::MarkUnread); }
Task on(App& app, m::BlockSenderRequested) { return app.dispatch(command::Action::BlockSender); }

namespace {

// The block's result archived the sender's other inbox threads in the store: each goes
// where it belongs now (out of the Inbox, in place in a list it still belongs to), and
// every list read gets the change, whether a row shows it or not. Its undo puts them back.
void take_blocked_rows(App& app, Tag block, const AccountId& account, const std::vector<ThreadId>& ids) {
    std::vector<std::pair<std::size_t, Effect>> reached;
    for (const auto& id : ids) {
        const auto i = app.threads.find(account, id);
        Effect effect = i ? label_change(app.threads[*i], {}, {LabelId("INBOX")})
                          : unlisted_removal(account, id, {LabelId("INBOX")});
        const auto left = app.edit_thread(effect, block);
        reached.emplace_back(left.value_or(i.value_or(0)), std::move(effect));
    }
    app.mail_changes.rows_taken(block, std::move(reached));
}

// What the block did to each of those threads, as listed or partial, changing nothing.
std::vector<std::pair<std::size_t, Effect>> reached_rows(const App& app, const AccountId& account,
                                                         const std::vector<ThreadId>& ids) {
    std::vector<std::pair<std::size_t, Effect>> out;
    for (const auto& id : ids) {
        const auto i = app.threads.find(account, id);
        out.emplace_back(i.value_or(0), i ? label_change(app.threads[*i], {}, {LabelId("INBOX")})
                                          : unlisted_removal(account, id, {LabelId("INBOX")}));
    }
    return out;
}

// A queued message's placeholder left the store: it leaves the list, and every read.
void placeholder_gone(App& app, const AccountId& account, const std::string& placeholder) {
    const ThreadId id(placeholder);
    const auto i = app.threads.find(account, id);
    core::types::Thread row;
    if (i) {
        row = app.threads[*i];
    } else {
        row.account_id = account;
        row.id = id;
    }
    (void)app.edit_thread(departure(std::move(row), i.has_value()), Tag{});
}

// Once a result's decision is carried out, the reads asked for from now on hold every
// edit when nothing is on its way: not before, since what it takes back needs the edits
// made since its change.
struct SettleAfter {
    App& app;
    ~SettleAfter() { app.settle_edits(); }
};

}  // namespace

Task on(App& app, m::SenderBlocked b) {
    auto decision = app.mail_changes.on_result(b.tag, MailChanges::Result{static_cast<bool>(b.result)});
    const SettleAfter settle{app};
    const auto failed = [&] {
        app.status = fmt::format("Couldn't block sender: {}", b.result.error().display());
        return Task::none();
    };
    return std::visit(
        Handlers{
            [&](MailChanges::Nothing&) {
                // Undone before its result came: the other threads stay listed, unless the
                // undo fails.
                if (b.result)
                    app.mail_changes.rows_reached_undone(b.tag, reached_rows(app, b.account, b.result->archived));
                return Task::none();
            },
            [&](MailChanges::Rollback& back) {
                revert_shown(app, back.entry, back.change, back.unlist_address);
                return failed();
            },
            [&](MailChanges::Failed&) { return failed(); },
            [&](MailChanges::Redo&) { return failed(); },
            [&](MailChanges::Keep& keep) {
                // Undone before its result came: the other threads stay listed.
                if (keep.current) take_blocked_rows(app, b.tag, b.account, b.result->archived);
                app.status = fmt::format("Blocked sender · archived {} — Undo ({})", b.result->archived.size(),
                                         keys::keys_of(command::Action::Undo));
                return app.maybe_drain();
            },
        },
        decision);
}

Task on(App& app, m::MutationDone d) {
    auto decision = app.mail_changes.on_result(d.tag, MailChanges::Result{static_cast<bool>(d.result)});
    const SettleAfter settle{app};
    return std::visit(
        Handlers{
            [&](MailChanges::Keep& keep) {
                // The threads an undone block put back, which no list showed, come in.
                if (keep.reread && !app.search_listed) {
                    std::vector<Task> tasks;
                    tasks.push_back(app.reload_threads());
                    tasks.push_back(app.maybe_drain());
                    return Task::batch(std::move(tasks));
                }
                return app.maybe_drain();
            },
            [&](MailChanges::Rollback& back) {
                revert_shown(app, back.entry, back.change, back.unlist_address);
                app.status = fmt::format("Action failed (reverted): {}", d.result.error().display());
                return Task::none();
            },
            [&](MailChanges::Failed&) {
                app.status = fmt::format("Action failed: {}", d.result.error().display());
                return Task::none();
            },
            [&](MailChanges::Nothing&) { return Task::none(); },
            [&](MailChanges::Redo& redo) {
                // The store still holds the change: so does the screen, and the undo can be
                // tried again.
                redo_shown(app, redo);
                app.status = fmt::format("Couldn't undo: {}", d.result.error().display());
                return Task::none();
            },
        },
        decision);
}

Task on(App& app, m::OutboxDrained d) {
    // A lane of a sign-in that ended: the account's rows and memory went with it.
    if (!app.runs.lane_ended(d)) return Task::none();
    app.online = !app.runs.offline();
    app.queued_count = d.remaining;
    if (!d.refused.empty()) app.status = fmt::format("Couldn't send message: {}", d.refused.back());
    // A message that went out leaves the list shown (the Outbox) at once, as it left the
    // store.
    for (const auto& sent : d.sent) placeholder_gone(app, sent.account, sent.placeholder_id);
    std::vector<Task> tasks;
    tasks.push_back(app.messages_sent(d.sent));
    if (d.remaining > 0 && d.processed > 0 && d.online) tasks.push_back(app.maybe_drain());
    return Task::batch(std::move(tasks));
}

// A message that could not be stored for sending is not lost: its placeholder leaves
// the list and the form opens again with its text, unless another form has been
// started meanwhile.
Task on(App& app, m::SendQueued q) {
    if (q.result) return app.maybe_drain();
    app.status = fmt::format("Couldn't queue message: {}", q.result.error().display());
    placeholder_gone(app, q.account, q.placeholder_id);
    const ComposeState& c = app.compose;
    const bool form_in_use = app.view_kind == ViewKind::Compose &&
                             (!c.to.empty() || !c.cc.empty() || !c.subject.empty() || !app.compose_body.is_empty());
    if (form_in_use) return Task::none();
    return app.reopen_compose(q.account, q.draft, q.actioned);
}

// --- keys

using command::Action;

namespace {

// The lists that "go to" actions show: (action, label, status).
struct GoRow {
    Action::Kind action;
    const char* label;
    const char* title;
};
constexpr std::array<GoRow, 8> kGoTo{{
    {Action::GoInbox, "INBOX", "Inbox"},
    {Action::GoStarred, "STARRED", "Starred"},
    {Action::GoSent, "SENT", "Sent"},
    {Action::GoDrafts, "DRAFT", "Drafts"},
    {Action::GoArchive, "", "All Mail"},
    {Action::GoTrash, "TRASH", "Trash"},
    {Action::GoSpam, "SPAM", "Spam"},
    {Action::GoOutbox, "OUTBOX", "Outbox"},
}};

}  // namespace

// The mail commands, whatever the view.
std::optional<Task> mail_command(App& app, const command::Action& a) {
    switch (a.kind) {
        case Action::Archive:
            return app.triage_remove("Archived", {}, {LabelId("INBOX")});
        case Action::Star:
            return app.toggle_star();
        case Action::MarkUnread:
            return app.set_unread(true);
        case Action::MarkRead:
            return app.set_unread(false);
        case Action::Remind:
            app.open_remind_picker();
            return Task::none();
        case Action::Dismiss:
            return app.hide_target("Dismissed", core::types::HideKind::Dismissed, std::nullopt);
        case Action::Mute:
        case Action::Unsupported:
            app.status = "Not available in offline mode";
            return Task::none();
        case Action::BlockSender:
            return app.block_sender();
        case Action::LabelPicker:
            app.status = "Label picker not available offline";
            return Task::none();
        case Action::Reply:
            return app.start_reply(false);
        case Action::ReplyAll:
            return app.start_reply(true);
        case Action::Forward:
            return app.start_forward();
        case Action::Undo:
            return app.perform_undo();
        default:
            break;
    }
    for (const auto& row : kGoTo)
        if (row.action == a.kind) return app.go_to_label(row.label, row.title);
    return std::nullopt;
}

Task in_remind_picker(App& app, const command::Action& a) {
    switch (a.kind) {
        case Action::RemindChoice:
            return app.pick_remind(a.digit);
        case Action::Back:
        case Action::Remind:
        case Action::Escape:
            app.close_overlay();
            app.refresh_inbox_status();
            return Task::none();
        default:
            return Task::none();
    }
}

}  // namespace app::arms
