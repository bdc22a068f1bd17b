#pragma once
// What a mail change did to one thread: the labels it asked for and what that changed
// on the row, the flag it set, the state it gave the thread, and the row as it left it.
// A list read that may lack the change makes it again from this, an undo takes back
// exactly this, and a failed change's effect comes out of whatever was done after it.

#include <optional>
#include <vector>

#include "core/types.h"

namespace app {

// A flag of a thread that a change sets in place; each is also a label.
enum class Flag { Star, Unread };

struct FlagChange {
    Flag flag = Flag::Star;
    bool before = false;
    bool after = false;
    bool operator==(const FlagChange&) const = default;
};

struct Effect {
    // The thread as the change left it (its account and id say which thread).
    core::types::Thread row;
    // The labels the change asked to put on and take off: the store does that to its
    // own copy, whatever the row on screen held.
    std::vector<core::types::LabelId> add, remove;
    // What that changed on the row: only these go back on undo.
    std::vector<core::types::LabelId> added, removed;
    std::optional<FlagChange> flag;
    // The change gave the thread a state (snoozed, dismissed): true; took it away: false.
    std::optional<bool> hidden;
    // The row holds only the thread's account and id (a thread no list showed when the
    // change reached it): the effect changes a row a read brings and brings none itself.
    bool partial = false;
    // The thread left the store (a queued message's placeholder, sent or never stored):
    // no list or search result holds it any more.
    bool gone = false;
    bool operator==(const Effect&) const = default;
};

// Asking for `add` and `remove` on the thread `before`.
Effect label_change(const core::types::Thread& before, std::vector<core::types::LabelId> add,
                    std::vector<core::types::LabelId> remove);
// Setting `flag` of the thread `before` to `on` (its label goes on or off with it).
Effect flag_change(const core::types::Thread& before, Flag flag, bool on);

// A change that reached a thread no list showed: `labels` taken off, on a row that holds
// only the thread's account and id (partial).
Effect unlisted_removal(const core::types::AccountId& account, const core::types::ThreadId& thread,
                        std::vector<core::types::LabelId> labels);
// The thread left the store (gone): `row` is what was listed, or only its account and id.
Effect departure(core::types::Thread row, bool listed);

// `row` as the change leaves it: the labels asked for, then the flag.
void apply(const Effect& effect, core::types::Thread& row);

// Whether two effects, or an effect and a row, are of one thread.
bool same_thread(const core::types::Thread& a, const core::types::Thread& b);

// What takes `effect` back on `now` (the thread as it is now): the labels it changed
// and the flag it set go back, except what an effect made after it (`later`) changed
// since. Its row is `now` taken back.
Effect reversal(const Effect& effect, const std::vector<const Effect*>& later, core::types::Thread now);

// `later`, made after `failed` on the same thread, as if `failed` had never been made:
// what it found changed by `failed` was not so in the store.
void without(Effect& later, const Effect& failed);

}  // namespace app
