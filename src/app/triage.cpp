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
                   std::vector<LabelId> remove, std::uint64_t tag) {
    const bool has_provider = app.mail_providers.contains(account);
    return Task::perform(
        app.store.apply_label_change(account, thread, std::move(add), std::move(remove), has_provider, app.now()),
        [tag](auto r) {
            if (!r) return Message(m::MutationDone{r.error(), tag});
            return Message(m::MutationDone{core::Result<void>(), tag, std::move(*r)});
        });
}

Task undo_change_in_store(App& app, const AccountId& account, const ThreadId& thread, store::LabelOutcome did) {
    if (did.empty()) return Task::none();
    return Task::perform(
        app.store.undo_label_change(account, thread, std::move(did), app.mail_providers.contains(account), app.now()),
        [](auto r) {
            return Message(m::MutationDone{std::move(r), 0});
        });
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

std::uint64_t App::take_undo_slot(UndoEntry entry, std::optional<MailChanges::Block> block) {
    const bool added_locally = block && block->added_locally;
    const std::uint64_t tag = mail_changes.begin(entry, added_locally);
    undo = std::move(entry);
    mail_changes.clear_slot();
    mail_changes.undo_tag = tag;
    mail_changes.undo_block = std::move(block);
    return tag;
}

namespace {

// Puts back what a failed change did to the state shown.
void revert_shown(App& app, UndoEntry entry, bool block_added_locally) {
    if (entry.blocked_email && block_added_locally) std::erase(app.blocked, *entry.blocked_email);
    if (entry.clear_state) app.thread_states.erase(entry.thread.id);
    app.restore_entry(std::move(entry));
}

}  // namespace

bool App::settle_mutation(std::uint64_t tag, bool failed) {
    if (tag == 0) return false;
    auto pending = mail_changes.settle(tag);
    if (!pending) return false;  // undone meanwhile, or settled already
    if (!failed) return false;
    if (undo && mail_changes.undo_tag == tag) {
        rollback_undo();
    } else {
        revert_shown(*this, std::move(pending->entry), pending->block_added_locally);
    }
    return true;
}

// --- the actions

Task App::triage_remove(const std::string& description, std::vector<LabelId> add, std::vector<LabelId> remove) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    const bool was_reader = base_view_kind == ViewKind::Reader;
    core::types::Thread snapshot = threads[*i];
    threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(*i));
    const std::uint64_t tag = take_undo_slot(UndoEntry{description, snapshot, std::nullopt, *i, true, false});
    mail_changes.undo_change = LabelChange{add, remove};
    clamp_index(selection, threads.size());
    status = fmt::format("{} — Undo ({})", description, keys::keys_of(command::Action::Undo));
    std::vector<Task> tasks;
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
    const std::uint64_t tag =
        take_undo_slot(UndoEntry{star ? "Star" : "Read state", snapshot, std::nullopt, *i, false, false});
    LabelChange change;
    (on ? change.add : change.remove).push_back(label);
    mail_changes.undo_change = change;
    status = status_text;
    return mutation_task(*this, snapshot.account_id, snapshot.id, std::move(change.add), std::move(change.remove), tag);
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

// The store's half of undoing a block whose result is known: the address leaves the
// list only when the block put it there, and every thread it archived goes back.
Task undo_block_in_store(App& app, const MailChanges::Block& block, const message::BlockResult& outcome) {
    const bool has_provider = app.mail_providers.contains(block.account);
    std::vector<Task> tasks;
    tasks.push_back(Task::perform(app.store.unblock_after(block.account, block.address, outcome.added),
                                  [](auto r) { return Message(m::BlockedLoaded{std::move(r)}); }));
    if (!outcome.archived.empty())
        tasks.push_back(Task::perform(
            app.store.return_to_inbox(block.account, outcome.archived, has_provider, app.now()), [](auto r) {
                return Message(m::MutationDone{std::move(r), 0});
            }));
    return Task::batch(std::move(tasks));
}

namespace {

Task undo_block(App& app, std::uint64_t tag, MailChanges::Block block) {
    // Other threads of the sender that the block's result took out of the list, put
    // back before the thread itself: their places were taken after it had left.
    for (auto& [index, thread] : block.removed_rows) {
        const bool listed = std::any_of(app.threads.begin(), app.threads.end(),
                                        [&](const core::types::Thread& t) { return t.id == thread.id; });
        if (!listed)
            app.threads.insert(app.threads.begin() + static_cast<std::ptrdiff_t>(std::min(index, app.threads.size())),
                               thread);
    }
    block.removed_rows.clear();
    if (block.added_locally) std::erase(app.blocked, block.address);
    if (block.outcome) return undo_block_in_store(app, block, *block.outcome);
    // The block is still on its way: its undo follows once it is known what it did.
    app.mail_changes.undone_blocks[tag] = std::move(block);
    return Task::none();
}

}  // namespace

Task App::perform_undo() {
    if (!undo) {
        status = "Nothing to undo";
        return Task::none();
    }
    UndoEntry entry = std::move(*undo);
    undo.reset();
    const LabelChange change = mail_changes.undo_change;
    std::optional<store::LabelOutcome> outcome = mail_changes.undo_outcome;
    std::optional<MailChanges::Block> block = mail_changes.undo_block;
    const std::uint64_t tag = mail_changes.clear_slot();
    // The change is being undone: a late failure of it has nothing left to roll back.
    mail_changes.settle(tag);

    const core::types::Thread snapshot = entry.thread;
    const std::string description = entry.description;
    const AccountId account = snapshot.account_id;
    const bool clear_state = entry.clear_state;
    const std::optional<std::string> blocked_email = entry.blocked_email;
    Task block_undo = Task::none();
    if (blocked_email && block) block_undo = undo_block(*this, tag, std::move(*block));
    restore_entry(std::move(entry));
    status = fmt::format("Undid: {}", description);

    if (clear_state) {
        thread_states.erase(snapshot.id);
        return Task::perform(store.unhide_thread(account, snapshot.id, mail_providers.contains(account), now()),
                             [](auto r) {
                                 return Message(m::MutationDone{std::move(r), 0});
                             });
    }
    if (blocked_email) return block_undo;
    // Archive, trash, star, read state: the stored change goes back too, each message to
    // the labels it had, and the server is told the same.
    if (outcome) return undo_change_in_store(*this, account, snapshot.id, std::move(*outcome));
    // The change is still on its way: its undo follows once it is known what it altered.
    if (tag != 0 && !change.empty()) mail_changes.undone_changes[tag] = {account, snapshot.id};
    return Task::none();
}

void App::rollback_undo() {
    if (!undo) return;
    UndoEntry entry = std::move(*undo);
    undo.reset();
    const bool added_locally = mail_changes.undo_block && mail_changes.undo_block->added_locally;
    mail_changes.settle(mail_changes.clear_slot());
    revert_shown(*this, std::move(entry), added_locally);
}

void App::restore_entry(UndoEntry entry) {
    auto same = [&](const core::types::Thread& t) { return t.id == entry.thread.id; };
    auto it = std::find_if(threads.begin(), threads.end(), same);
    if (entry.removed) {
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
    if (it != threads.end()) {
        *it = std::move(entry.thread);
        return;
    }
    const std::size_t at = std::min(entry.index, threads.size());
    threads.insert(threads.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry.thread));
}

}  // namespace app
