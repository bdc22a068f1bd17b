#pragma once
// Optimistic mail changes: the task that records a label change (the store keeps each
// account's writes in the order they were asked for), and the helpers undo uses.

#include <cstdint>
#include <vector>

#include "app/state.h"

namespace app {

// A label change applied in the store (with its outbox row when the account has a
// provider), in the account's write order; yields MutationDone with `tag`.
// `keep_as`: the key the slot handed out for the change, so its undo finds what it did.
Task mutation_task(App& app, const AccountId& account, const ThreadId& thread, std::vector<LabelId> add,
                   std::vector<LabelId> remove, Tag tag, store::UndoKey keep_as = {});

// The store's half of an undo as the ledger planned it; a result that changes the thread
// list carries `write`.
Task undo_in_store(App& app, MailChanges::StoreUndo undo, Tag write);

// Takes back on screen what `entry`'s change (tagged `change`) did, and only that, for an
// undo or a failure; the address leaves the blocked list when `unlist_address`.
void revert_shown(App& app, const UndoEntry& entry, Tag change, bool unlist_address);
// Shows again what an undo whose store write failed was to take back.
void redo_shown(App& app, const MailChanges::Redo& redo);

// The thread the triage actions work on: the open thread's list entry in the reader,
// else the selected entry; none when there is no such entry.
std::optional<std::size_t> target_index(const App& app);
// After a thread left the list at `removed`: the selection stays inside the list, and
// when the reader was showing, the thread that moved up opens (or the reader closes).
Task after_removal(App& app, std::size_t removed, bool was_reader);

// The thread and all its messages read: no unread flag, no "UNREAD" label.
void mark_thread_read(core::types::Thread& thread);

}  // namespace app
