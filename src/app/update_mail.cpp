#include <fmt/format.h>

#include <algorithm>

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

Task on(App& app, m::SenderBlocked b) {
    auto& changes = app.mail_changes;
    // Undone before this result came: the undo's store half can go now that it is known
    // what the block did.
    if (auto undone = changes.undone_blocks.find(b.tag); undone != changes.undone_blocks.end()) {
        MailChanges::Block block = std::move(undone->second);
        changes.undone_blocks.erase(undone);
        if (!b.result) return Task::none();
        return undo_block_in_store(app, block, *b.result);
    }
    if (!b.result) {
        app.settle_mutation(b.tag, true);
        app.status = fmt::format("Couldn't block sender: {}", b.result.error().display());
        return Task::none();
    }
    // A block undone before its result came has nothing left to take out of the list.
    const bool current = changes.pending(b.tag);
    app.settle_mutation(b.tag, false);
    MailChanges::Block* slot = changes.undo_tag == b.tag && changes.undo_block ? &*changes.undo_block : nullptr;
    if (slot) slot->outcome = *b.result;
    if (current) {
        const std::vector<ThreadId>& ids = b.result->archived;
        std::vector<core::types::Thread> kept;
        for (std::size_t i = 0; i < app.threads.size(); ++i) {
            auto& t = app.threads[i];
            if (std::find(ids.begin(), ids.end(), t.id) == ids.end()) {
                kept.push_back(std::move(t));
            } else if (slot) {
                slot->removed_rows.emplace_back(i, std::move(t));
            }
        }
        app.threads = std::move(kept);
        clamp_index(app.selection, app.threads.size());
    }
    app.status = fmt::format("Blocked sender · archived {} — Undo ({})", b.result->archived.size(),
                             keys::keys_of(command::Action::Undo));
    return app.maybe_drain();
}

Task on(App& app, m::MutationDone d) {
    auto& changes = app.mail_changes;
    // Undone before this result came: the undo's store half can go now that it is known
    // what the change altered (a failed change altered nothing).
    if (auto undone = changes.undone_changes.find(d.tag); d.tag != 0 && undone != changes.undone_changes.end()) {
        const auto [account, thread] = std::move(undone->second);
        changes.undone_changes.erase(undone);
        if (!d.result || !d.outcome) return Task::none();
        std::vector<Task> tasks;
        tasks.push_back(undo_change_in_store(app, account, thread, std::move(*d.outcome)));
        tasks.push_back(app.maybe_drain());
        return Task::batch(std::move(tasks));
    }
    if (d.result) {
        if (d.outcome && changes.undo_tag == d.tag && changes.pending(d.tag))
            changes.undo_outcome = std::move(d.outcome);
        app.settle_mutation(d.tag, false);
        return app.maybe_drain();
    }
    const bool reverted = app.settle_mutation(d.tag, true);
    app.status = fmt::format(fmt::runtime(reverted ? "Action failed (reverted): {}" : "Action failed: {}"),
                             d.result.error().display());
    return Task::none();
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
    if (std::erase_if(app.threads, was_sent) > 0) clamp_index(app.selection, app.threads.size());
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
    std::erase_if(app.threads, [&](const core::types::Thread& t) {
        return t.account_id == q.account && t.id.value == q.placeholder_id;
    });
    clamp_index(app.selection, app.threads.size());
    const ComposeState& c = app.compose;
    const bool form_in_use = app.view_kind == ViewKind::Compose &&
                             (!c.to.empty() || !c.cc.empty() || !c.subject.empty() || !app.compose_body.is_empty());
    if (form_in_use) return Task::none();
    return app.reopen_compose(q.account, q.draft, q.actioned);
}

}  // namespace app::arms
