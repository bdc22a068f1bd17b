#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/arms.h"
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

// The block's result took the sender's other inbox threads out of the store's inbox:
// they leave the list too, and its undo puts them back.
void take_blocked_rows(App& app, Tag block, const std::vector<ThreadId>& ids) {
    std::vector<std::pair<std::size_t, Effect>> taken;
    for (std::size_t i = 0; i < app.threads.size(); ++i) {
        const auto& t = app.threads[i];
        if (std::find(ids.begin(), ids.end(), t.id) != ids.end())
            taken.emplace_back(i, label_change(t, {}, {LabelId("INBOX")}));
    }
    // From the last, so the places of those before stay put.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) (void)app.take_out(it->first, it->second, block);
    clamp_index(app.selection, app.threads.size());
    app.mail_changes.rows_taken(block, std::move(taken));
}

// Once nothing is on its way to the store, the reads asked for from now on hold every
// edit made.
void settle_edits(App& app) {
    if (app.mail_changes.settled()) app.list_reads.stamp();
}

}  // namespace

Task on(App& app, m::SenderBlocked b) {
    auto decision = app.mail_changes.on_result(b.tag, MailChanges::Result{static_cast<bool>(b.result)});
    settle_edits(app);
    const auto failed = [&] {
        app.status = fmt::format("Couldn't block sender: {}", b.result.error().display());
        return Task::none();
    };
    return std::visit(
        Handlers{
            [&](MailChanges::Nothing&) { return Task::none(); },
            [&](MailChanges::Rollback& back) {
                revert_shown(app, back.entry, back.change, back.unlist_address);
                return failed();
            },
            [&](MailChanges::Failed&) { return failed(); },
            [&](MailChanges::Keep& keep) {
                // Undone before its result came: the other threads stay listed.
                if (keep.current) take_blocked_rows(app, b.tag, b.result->archived);
                app.status = fmt::format("Blocked sender · archived {} — Undo ({})", b.result->archived.size(),
                                         keys::keys_of(command::Action::Undo));
                return app.maybe_drain();
            },
        },
        decision);
}

Task on(App& app, m::MutationDone d) {
    auto decision = app.mail_changes.on_result(d.tag, MailChanges::Result{static_cast<bool>(d.result)});
    settle_edits(app);
    return std::visit(
        Handlers{
            [&](MailChanges::Keep&) { return app.maybe_drain(); },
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
    const auto was_sent = [&](const core::types::Thread& t) {
        return std::any_of(d.sent.begin(), d.sent.end(), [&](const m::OutboxSent& s) {
            return s.account == t.account_id && s.placeholder_id == t.id.value;
        });
    };
    if (app.threads.erase_if(was_sent) > 0) clamp_index(app.selection, app.threads.size());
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
    app.threads.erase_if(
        [&](const core::types::Thread& t) { return t.account_id == q.account && t.id.value == q.placeholder_id; });
    clamp_index(app.selection, app.threads.size());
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
