// Optimistic mail changes and undo: archive, trash, star and read state change the list
// at once and take the undo slot; their store change keeps the account's order in the
// store, and undo puts the store and the server back where the thread was.

#include "app/triage.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/handlers.h"
#include "app/keys.h"
#include "app/selection.h"

namespace app {

namespace m = message;

Task mutation_task(App& app, const AccountId& account, const ThreadId& thread, std::vector<LabelId> add,
                   std::vector<LabelId> remove, Tag tag, store::UndoKey keep_as) {
    const bool has_provider = app.mail_providers.contains(account);
    return Task::perform(app.store.apply_label_change(account, thread, std::move(add), std::move(remove), has_provider,
                                                      app.now(), keep_as),
                         [tag](auto r) {
                             if (!r) return Message(m::MutationDone{r.error(), tag});
                             return Message(m::MutationDone{core::Result<void>(), tag});
                         });
}

namespace {

bool has_label(const core::types::Thread& t, const char* label) {
    return std::find(t.label_ids.begin(), t.label_ids.end(), LabelId(label)) != t.label_ids.end();
}

// Trashing a queued message cancels its send; the store keeps the send for the undo.
Task cancel_send_task(App& app, const AccountId& account, const ThreadId& placeholder, Tag tag,
                      store::UndoKey keep_as) {
    return Task::perform(app.store.cancel_send(account, placeholder, keep_as), [tag](auto r) {
        if (!r) return Message(m::MutationDone{r.error(), tag});
        return Message(m::MutationDone{core::Result<void>(), tag});
    });
}

Task done_as(Tag write, auto awaitable) {
    return Task::perform(std::move(awaitable),
                         [write](auto r) { return Message(m::MutationDone{std::move(r), write}); });
}

}  // namespace

Task undo_in_store(App& app, MailChanges::StoreUndo undo, Tag write) {
    const auto provider = [&](const AccountId& a) { return app.mail_providers.contains(a); };
    return std::visit(
        Handlers{
            [&](std::monostate) { return Task::none(); },
            [&](MailChanges::UndoLabels& u) {
                return done_as(
                    write, app.store.undo_label_change(u.account, u.thread, u.change, provider(u.account), app.now()));
            },
            [&](MailChanges::Unhide& u) {
                return done_as(write, app.store.unhide_thread(u.account, u.thread, provider(u.account), app.now()));
            },
            [&](MailChanges::RestoreSend& u) {
                return done_as(write, app.store.restore_send(u.account, u.placeholder, u.cancel, app.now()));
            },
            [&](MailChanges::Unblock& u) {
                // The address leaves the list only when the block put it there, and every
                // thread it archived goes back; both asked for here, in this order.
                std::vector<Task> tasks;
                tasks.push_back(Task::perform(app.store.unblock_after(u.account, u.address, u.block),
                                              [](auto r) { return Message(m::BlockedLoaded{std::move(r)}); }));
                tasks.push_back(
                    done_as(write, app.store.return_to_inbox(u.account, u.block, provider(u.account), app.now())));
                return Task::batch(std::move(tasks));
            },
        },
        undo);
}

void mark_thread_read(core::types::Thread& thread) {
    const LabelId unread("UNREAD");
    thread.unread = false;
    std::erase(thread.label_ids, unread);
    for (auto& msg : thread.messages) {
        msg.unread = false;
        std::erase(msg.label_ids, unread);
    }
}

// --- shared by the triage, hide and block actions

std::optional<std::size_t> target_index(const App& app) {
    // The open thread's own row: ids are unique only within an account.
    if (app.base_view_kind == ViewKind::Reader && app.reader_thread) return app.threads.find(*app.reader_thread);
    if (app.selection < app.threads.size()) return app.selection;
    return std::nullopt;
}

Task after_removal(App& app, std::size_t removed, bool was_reader) {
    clamp_index(app.selection, app.threads.size());
    if (!was_reader) return Task::none();
    if (!app.threads.empty()) {
        app.selection = std::min(app.threads.size() - 1, removed);
        return app.open_thread(app.threads[app.selection].id);
    }
    app.reader_thread.reset();
    app.view_kind = ViewKind::Inbox;
    app.base_view_kind = ViewKind::Inbox;
    return Task::none();
}

void revert_shown(App& app, const UndoEntry& entry, Tag change, bool unlist_address) {
    if (entry.blocked_email && unlist_address) std::erase(app.blocked, *entry.blocked_email);
    app.take_back(entry, change);
}

void redo_shown(App& app, const MailChanges::Redo& redo) {
    if (redo.entry.blocked_email && redo.relist_address &&
        std::find(app.blocked.begin(), app.blocked.end(), *redo.entry.blocked_email) == app.blocked.end())
        app.blocked.insert(app.blocked.begin(), *redo.entry.blocked_email);
    // What the undo did is taken back, but not what later changes did since.
    const auto back = [&](const Effect& undid, std::size_t index) {
        (void)app.take_back(UndoEntry{.description = {},
                                      .effect = undid,
                                      .index = index,
                                      .removed = redo.entry.removed,
                                      .blocked_email = std::nullopt},
                            redo.undo);
    };
    if (redo.undid) back(*redo.undid, redo.entry.index);
    for (const auto& [index, effect] : redo.undid_rows) back(effect, index);
    // The threads a block undone before its result reached: what it did, made again.
    const auto again = [&](const Effect& done) {
        Effect e = done;
        if (const auto i = app.threads.find(done.row)) {
            e.row = app.threads[*i];
            apply(done, e.row);
            e.partial = false;
        }
        (void)app.edit_thread(std::move(e), Tag{});
    };
    for (const auto& [index, effect] : redo.rows) again(effect);
}

// --- the actions

Task App::remove_with_undo(
    std::size_t i, Removal removal,
    const std::function<Task(const core::types::Thread&, const MailChanges::Taken&)>& write) {
    const bool was_reader = base_view_kind == ViewKind::Reader;
    // A list the thread still belongs to (Starred, for an archived starred thread) keeps
    // it, as the store's list does.
    const bool stays = threads.list() && belongs(removal.effect.row, *threads.list());
    const MailChanges::Taken taken = mail_changes.take(UndoEntry{.description = std::move(removal.description),
                                                                 .effect = removal.effect,
                                                                 .index = i,
                                                                 .removed = !stays,
                                                                 .blocked_email = std::move(removal.blocked_email)},
                                                       removal.kind, store.undo_key(), std::move(removal.block));
    const core::types::Thread row = threads[i];
    if (stays)
        (void)change_in_place(i, std::move(removal.effect), taken.tag);
    else
        (void)take_out(i, std::move(removal.effect), taken.tag);
    clamp_index(selection, threads.size());
    status = fmt::format("{} — Undo ({})", removal.shown, keys::keys_of(command::Action::Undo));
    std::vector<Task> tasks;
    tasks.push_back(write(row, taken));
    if (!stays) tasks.push_back(after_removal(*this, i, was_reader));
    return Task::batch(std::move(tasks));
}

Task App::triage_remove(const std::string& description, std::vector<LabelId> add, std::vector<LabelId> remove) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    // A message trashed in the Outbox is not to be sent: its send is cancelled, and it
    // leaves the Outbox for the Trash.
    const bool cancels_send =
        has_label(threads[*i], "OUTBOX") && std::find(add.begin(), add.end(), LabelId("TRASH")) != add.end();
    Effect effect = cancels_send ? label_change(threads[*i], {LabelId("TRASH")}, {LabelId("OUTBOX")})
                                 : label_change(threads[*i], add, remove);
    Removal removal{.description = description,
                    .shown = description,
                    .effect = std::move(effect),
                    .kind = cancels_send ? MailChanges::Kind::Send : MailChanges::Kind::Labels,
                    .block = std::nullopt,
                    .blocked_email = std::nullopt};
    return remove_with_undo(*i, std::move(removal), [&](const core::types::Thread& row, const MailChanges::Taken& t) {
        if (cancels_send) return cancel_send_task(*this, row.account_id, row.id, t.tag, t.key);
        return mutation_task(*this, row.account_id, row.id, std::move(add), std::move(remove), t.tag, t.key);
    });
}

Task App::toggle_flag(const LabelId& label, bool on, const std::string& status_text) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    const bool star = label.value == "STARRED";
    const Flag flag = star ? Flag::Star : Flag::Unread;
    Effect effect = flag_change(threads[*i], flag, on);
    const AccountId account = threads[*i].account_id;
    const ThreadId id = threads[*i].id;
    if (reader_thread && reader_thread->id == id) apply(effect, *reader_thread);
    const MailChanges::Taken taken = mail_changes.take(
        UndoEntry{
            .description = star ? "Star" : "Read state", .effect = effect, .index = *i, .blocked_email = std::nullopt},
        MailChanges::Kind::Labels, store.undo_key());
    // In a list of the flag (Starred), a thread that loses it leaves the list.
    change_in_place(*i, std::move(effect), taken.tag);
    std::vector<LabelId> add, remove;
    (on ? add : remove).push_back(label);
    status = status_text;
    return mutation_task(*this, account, id, std::move(add), std::move(remove), taken.tag, taken.key);
}

Task App::toggle_star() {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    const bool was_starred = threads[*i].starred;
    return toggle_flag(LabelId("STARRED"), !was_starred, was_starred ? "Unstarred" : "Starred");
}

Task App::set_unread(bool unread) {
    return toggle_flag(LabelId("UNREAD"), unread, unread ? "Marked unread" : "Marked read");
}

Task App::perform_undo() {
    auto plan = mail_changes.undo();
    if (!plan) {
        status = "Nothing to undo";
        return Task::none();
    }
    // Other threads of a blocked sender that the block's result took out of the list, put
    // back before the thread itself: their places were taken after it had left.
    // The last taken out first, so each goes back to the place it left.
    std::vector<std::pair<std::size_t, Effect>> undid_rows;
    for (auto it = plan->rows_back.rbegin(); it != plan->rows_back.rend(); ++it)
        undid_rows.emplace_back(it->first, take_back(UndoEntry{.description = {},
                                                               .effect = std::move(it->second),
                                                               .index = it->first,
                                                               .removed = true,
                                                               .blocked_email = std::nullopt},
                                                     plan->change, plan->write));
    status = fmt::format("Undid: {}", plan->entry.description);
    // Only what the change did goes back, on the row as the list holds it now.
    if (plan->entry.blocked_email && plan->unlist_address) std::erase(blocked, *plan->entry.blocked_email);
    Effect undid = take_back(plan->entry, plan->change, plan->write);
    // Should the store's undo fail, the screen takes this back.
    mail_changes.undid(plan->write, std::move(undid), std::move(undid_rows));
    // The store and the server go back too, each message to the labels it had: asked
    // for now, it runs behind the change in the store even while that is on its way.
    return undo_in_store(*this, std::move(plan->store), plan->write);
}

}  // namespace app
