// Optimistic mail changes and undo: archive, trash, star and read state change the list
// at once and take the undo slot; their store change keeps the account's order in the
// store, and undo puts the store and the server back where the thread was.

#include "app/triage.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/keys.h"
#include "app/reader.h"
#include "app/selection.h"

namespace app {

namespace m = message;

Task mutation_task(App& app, const AccountId& account, const ThreadId& thread, std::vector<LabelId> add,
                   std::vector<LabelId> remove, Tag tag) {
    const bool has_provider = app.mail_providers.contains(account);
    const store::UndoKey keep_as = app.mail_changes.keep_as(tag, app.store.undo_key());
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
Task cancel_send_task(App& app, const AccountId& account, const ThreadId& placeholder, Tag tag) {
    const store::UndoKey keep_as = app.mail_changes.keep_as(tag, app.store.undo_key());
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
                return done_as(write,
                               app.store.undo_label_change(u.account, u.thread, u.change, provider(u.account), app.now()));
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
    if (app.base_view_kind == ViewKind::Reader && app.reader_thread) {
        for (std::size_t i = 0; i < app.threads.size(); ++i)
            if (app.threads[i].id == app.reader_thread->id) return i;
        return std::nullopt;
    }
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

void revert_shown(App& app, UndoEntry entry, bool unlist_address) {
    if (entry.blocked_email && unlist_address) std::erase(app.blocked, *entry.blocked_email);
    if (entry.clear_state) app.thread_states.erase(entry.thread.id);
    app.restore_entry(std::move(entry));
}

// --- the actions

Task App::triage_remove(const std::string& description, std::vector<LabelId> add, std::vector<LabelId> remove) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    const bool was_reader = base_view_kind == ViewKind::Reader;
    core::types::Thread snapshot = threads[*i];
    threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(*i));
    // A message trashed in the Outbox is not to be sent: its send is cancelled.
    const bool cancels_send = has_label(snapshot, "OUTBOX") &&
                              std::find(add.begin(), add.end(), LabelId("TRASH")) != add.end();
    const Tag tag = mail_changes.take(UndoEntry{description, snapshot, std::nullopt, *i, true, false, std::nullopt},
                                      cancels_send ? MailChanges::Kind::Send : MailChanges::Kind::Labels);
    mail_changes.edited(ListEdit::leave(snapshot));
    clamp_index(selection, threads.size());
    status = fmt::format("{} — Undo ({})", description, keys::keys_of(command::Action::Undo));
    std::vector<Task> tasks;
    if (cancels_send)
        tasks.push_back(cancel_send_task(*this, snapshot.account_id, snapshot.id, tag));
    else
        tasks.push_back(mutation_task(*this, snapshot.account_id, snapshot.id, std::move(add), std::move(remove), tag));
    tasks.push_back(after_removal(*this, *i, was_reader));
    return Task::batch(std::move(tasks));
}

Task App::toggle_flag(const LabelId& label, bool on, const std::string& status_text) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    core::types::Thread& entry = threads[*i];
    core::types::Thread snapshot = entry;
    const bool star = label.value == "STARRED";
    auto apply = [&](core::types::Thread& t) {
        if (star) {
            t.starred = on;
            return;
        }
        t.unread = on;
        for (auto& msg : t.messages) msg.unread = on;
    };
    apply(entry);
    if (reader_thread && reader_thread->id == entry.id) apply(*reader_thread);
    const Flag flag = star ? Flag::Star : Flag::Unread;
    const Tag tag = mail_changes.take(
        UndoEntry{star ? "Star" : "Read state", snapshot, std::nullopt, *i, false, false, flag},
        MailChanges::Kind::Labels);
    mail_changes.edited(ListEdit::set(flag, entry));
    std::vector<LabelId> add, remove;
    (on ? add : remove).push_back(label);
    status = status_text;
    return mutation_task(*this, snapshot.account_id, snapshot.id, std::move(add), std::move(remove), tag);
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
    UndoEntry& entry = plan->entry;
    // Other threads of a blocked sender that the block's result took out of the list, put
    // back before the thread itself: their places were taken after it had left.
    for (auto& [index, thread] : plan->rows_back) {
        const bool listed = std::any_of(threads.begin(), threads.end(),
                                        [&](const core::types::Thread& t) { return t.id == thread.id; });
        if (listed) continue;
        mail_changes.edited(ListEdit::back(thread));
        threads.insert(threads.begin() + static_cast<std::ptrdiff_t>(std::min(index, threads.size())),
                       std::move(thread));
    }
    if (entry.blocked_email && plan->unlist_address) std::erase(blocked, *entry.blocked_email);
    const ThreadId id = entry.thread.id;
    const bool clear_state = entry.clear_state;
    status = fmt::format("Undid: {}", entry.description);
    restore_entry(std::move(entry));
    if (clear_state) thread_states.erase(id);
    // The store and the server go back too, each message to the labels it had: asked
    // for now, it runs behind the change in the store even while that is on its way.
    return undo_in_store(*this, std::move(plan->store), plan->write);
}

void App::restore_entry(UndoEntry entry) {
    auto same = [&](const core::types::Thread& t) {
        return t.account_id == entry.thread.account_id && t.id == entry.thread.id;
    };
    auto it = std::find_if(threads.begin(), threads.end(), same);
    if (entry.removed) {
        mail_changes.edited(ListEdit::back(entry.thread));
        // A reload may have brought the thread back meanwhile: never list it twice.
        if (it != threads.end()) {
            *it = std::move(entry.thread);
            selection = static_cast<std::size_t>(it - threads.begin());
            return;
        }
        const std::size_t at = std::min(entry.index, threads.size());
        threads.insert(threads.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.thread));
        selection = at;
        return;
    }
    // A change made in place takes back only its flag, on the row as the list holds it
    // now: a thread a later change took out of the list stays out.
    if (!entry.flag || it == threads.end()) return;
    copy_flag(*it, *entry.flag, entry.thread);
    mail_changes.edited(ListEdit::set(*entry.flag, std::move(entry.thread)));
}

}  // namespace app
