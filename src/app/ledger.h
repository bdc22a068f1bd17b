#pragma once
// The ledger of mail changes: the single undo slot, the changes whose store result has
// not come yet (undone or not), and the store writes of local changes still on their
// way. Its members take an event (a change made, a result, an undo) and return a plain
// decision; the update arms carry it out. What the changes did to the lists shown is
// kept by ListReads. It holds no store, no task and no clock.
//
// A change's Effect is kept twice, for two different lives: here, with its entry, for as
// long as the change can be undone or can fail (the undo and the rollback take back
// exactly it, and a failure takes it out of the later entries); in ListReads, as an edit,
// for as long as a read on its way may lack it (the read is replayed with it), which
// ends as soon as the store holds it, undone or not.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/effect.h"
#include "app/late.h"
#include "core/types.h"
#include "store/undoable.h"

namespace app {

// What the list showed before a change, and what the change did to the thread, so the
// change can be taken back on screen.
struct UndoEntry {
    std::string description;
    Effect effect;
    // Where the thread was listed, and whether the change took it out of the list.
    std::size_t index = 0;
    bool removed = false;
    // The sender a block put on the blocked list.
    std::optional<std::string> blocked_email;
    bool operator==(const UndoEntry&) const = default;
};

class MailChanges {
public:
    // What a change did in the store, and so what its undo takes back there.
    enum class Kind {
        Labels,  // archive, trash, star, read state: a label change
        Hide,    // snooze, dismiss: a thread state
        Block,   // a sender blocked and their inbox threads archived
        Send,    // a message of the Outbox trashed: its send cancelled
    };
    // A block's part of its entry: the address; whether the action put it into
    // App::blocked; and the other listed threads its result took out of the list.
    struct Block {
        core::types::AccountId account;
        std::string address;
        bool added_locally = false;
        std::vector<std::pair<std::size_t, Effect>> removed_rows;
        bool operator==(const Block&) const = default;
    };
    // A change's result as the store reports it. What it did the store keeps for its
    // undo (store/undoable.h).
    struct Result {
        bool ok = true;
        bool operator==(const Result&) const = default;
    };

    // The store's half of an undo: what the change kept under `change` did is taken back,
    // in the account's write order behind it, so it is asked for when the person undoes,
    // whether the change's result has come or not.
    struct UndoLabels {
        core::types::AccountId account;
        core::types::ThreadId thread;
        store::UndoKey change;
        bool operator==(const UndoLabels&) const = default;
    };
    struct Unhide {
        core::types::AccountId account;
        core::types::ThreadId thread;
        bool operator==(const Unhide&) const = default;
    };
    struct Unblock {
        core::types::AccountId account;
        std::string address;
        store::UndoKey block;
        bool operator==(const Unblock&) const = default;
    };
    struct RestoreSend {
        core::types::AccountId account;
        core::types::ThreadId placeholder;
        store::UndoKey cancel;
        bool operator==(const RestoreSend&) const = default;
    };
    using StoreUndo = std::variant<std::monostate, UndoLabels, Unhide, Unblock, RestoreSend>;

    // What undo does: the entry to put back on screen; for a block, the rows its result
    // reached and whether the address leaves App::blocked; and the store writes to issue
    // now, whose result carries `write`.
    struct UndoPlan {
        UndoEntry entry;
        Tag change;
        std::vector<std::pair<std::size_t, Effect>> rows_back;
        bool unlist_address = false;
        StoreUndo store;
        Tag write;
        bool operator==(const UndoPlan&) const = default;
    };

    // Decisions on a change's result.
    struct Keep {
        bool current = false;  // the change is neither undone nor settled before
        // An undo that put back threads no list showed: the list shown is read again.
        bool reread = false;
        bool operator==(const Keep&) const = default;
    };
    // An undo's store write failed: the store still holds the change, and still keeps
    // what it did, so the screen shows the change again (`entry`'s effect and, for a
    // block, the other rows' and the address, when `relist_address`) and the slot holds
    // it again, unless a later change has taken it.
    struct Redo {
        UndoEntry entry;
        Tag change;
        // What the undo did on screen (the entry's thread, then the block's other
        // threads), under the undo's write tag, to be taken back; and the other threads a
        // block undone before its result reached, which the undo never took back.
        std::optional<Effect> undid;
        std::vector<std::pair<std::size_t, Effect>> undid_rows;
        Tag undo;
        std::vector<std::pair<std::size_t, Effect>> rows;
        bool relist_address = false;
        bool operator==(const Redo&) const = default;
    };
    // `change` failed: its entry is taken back, and its effect is out of every later one.
    struct Rollback {
        UndoEntry entry;
        Tag change;
        bool unlist_address = false;
        bool operator==(const Rollback&) const = default;
    };
    // Nothing of it shows any longer: only say so.
    struct Failed {
        bool operator==(const Failed&) const = default;
    };
    // The result of a change undone before it came: its undo was asked for with it and
    // follows it in the store.
    struct Nothing {
        bool operator==(const Nothing&) const = default;
    };
    using Decision = std::variant<Keep, Rollback, Failed, Nothing, Redo>;

    // What taking the slot hands out: the tag the change's store write carries, and the
    // key it keeps what it did under, for its undo.
    struct Taken {
        Tag tag;
        store::UndoKey key;
    };
    // A change made on screen takes the undo slot, with a fresh key of the store's.
    Taken take(UndoEntry entry, Kind kind, store::UndoKey key, std::optional<Block> block = std::nullopt);
    // A store write of a local change that takes no slot (a thread marked read or
    // actioned): when it fails, `entry` is taken back.
    Tag write(std::optional<UndoEntry> entry = std::nullopt);
    // The block's result reached these other threads (each with the place it left the
    // list, or partial where no row showed it): its undo puts them back.
    void rows_taken(Tag tag, std::vector<std::pair<std::size_t, Effect>> rows);
    // The same for a block undone before its result came: should its undo fail, they
    // leave the list then.
    void rows_reached_undone(Tag tag, std::vector<std::pair<std::size_t, Effect>> rows);
    // The store's result of the change or write tagged `tag`.
    Decision on_result(Tag tag, Result result);
    // Undo of the slot's change; none when the slot is empty.
    std::optional<UndoPlan> undo();
    // What the undo whose write is tagged `write` did on screen (Redo).
    void undid(Tag write, Effect entry, std::vector<std::pair<std::size_t, Effect>> rows);

    // The slot's entry; null when there is nothing to undo.
    const UndoEntry* entry() const { return slot_ ? &slot_->change.entry : nullptr; }
    // No change, undo or write is waiting for its store result.
    bool settled() const { return !outstanding(); }
    bool operator==(const MailChanges&) const = default;

private:
    struct Change {
        UndoEntry entry;
        Kind kind = Kind::Labels;
        std::optional<Block> block;
        bool operator==(const Change&) const = default;
    };
    // The change that holds the slot, and its result once it came.
    struct Slot {
        Tag tag;
        Change change;
        store::UndoKey key;  // what the store keeps the change's outcome under
        bool operator==(const Slot&) const = default;
    };
    // The undo's store half of the slot's change.
    static StoreUndo store_undo(const Slot& slot);
    // A write tag for that half's result (none when there is nothing to write).
    Tag with_write(const StoreUndo& undo, const Slot& slot, bool reread);
    bool outstanding() const { return !in_flight_.empty() || !undone_.empty() || !writes_.empty(); }
    // `failed`'s effect taken out of the entries of changes made after it.
    void forget_effect(Tag failed, const Effect& effect);

    Tags tags_;
    std::optional<Slot> slot_;
    // Changes whose result has not come, by tag.
    std::map<Tag, Change> in_flight_;
    // Changes undone before their result came; their undo is on its way behind them.
    std::set<Tag> undone_;
    // Store writes of undos (with the slot each takes back, and whether the list is read
    // again once it is written) and of other local changes, not back yet.
    struct Write {
        std::optional<Slot> undoing;
        bool reread = false;
        std::optional<UndoEntry> change;  // a change of no slot, taken back when it fails
        std::optional<Effect> undid;
        std::vector<std::pair<std::size_t, Effect>> undid_rows, reached;
        bool operator==(const Write&) const = default;
    };
    std::map<Tag, Write> writes_;
    // The undo (tagged `write`) of `done`'s slot failed in the store.
    Decision redo(Tag write, Write done);
};

}  // namespace app
