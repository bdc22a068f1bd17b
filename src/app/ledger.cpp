#include "app/ledger.h"

#include <algorithm>

namespace app {

MailChanges::Taken MailChanges::take(UndoEntry entry, Kind kind, store::UndoKey key, std::optional<Block> block) {
    const Tag tag = tags_.next();
    const Change& change =
        in_flight_.insert_or_assign(tag, Change{std::move(entry), kind, std::move(block)}).first->second;
    // The slot's own copy: an undo or a failure takes it apart from the one in flight.
    slot_.emplace(Slot{tag, change, key});
    return Taken{tag, key};
}

Tag MailChanges::write(std::optional<UndoEntry> entry) {
    const Tag tag = tags_.next();
    writes_[tag] = Write{std::nullopt, false, std::move(entry), std::nullopt, {}, {}};
    return tag;
}

void MailChanges::rows_taken(Tag tag, std::vector<std::pair<std::size_t, Effect>> rows) {
    if (!slot_ || slot_->tag != tag || !slot_->change.block) return;
    // The blocked thread itself goes back as the entry's own.
    for (auto& row : rows)
        if (!same_thread(row.second.row, slot_->change.entry.effect.row))
            slot_->change.block->removed_rows.push_back(std::move(row));
}

void MailChanges::rows_reached_undone(Tag tag, std::vector<std::pair<std::size_t, Effect>> rows) {
    for (auto& [write, w] : writes_) {
        if (!w.undoing || w.undoing->tag != tag || !w.undoing->change.block) continue;
        for (auto& row : rows)
            if (!same_thread(row.second.row, w.undoing->change.entry.effect.row)) {
                w.undoing->change.block->removed_rows.push_back(row);
                w.reached.push_back(row);
                // A read may have missed them while they were archived: the list is read
                // again once the undo brought them back.
                w.reread = true;
            }
    }
}

MailChanges::StoreUndo MailChanges::store_undo(const Slot& slot) {
    const Change& change = slot.change;
    const core::types::Thread& thread = change.entry.effect.row;
    // A thread state is put back whatever the hide did.
    if (change.kind == Kind::Hide) return Unhide{thread.account_id, thread.id};
    if (!slot.key) return {};
    switch (change.kind) {
        case Kind::Labels:
            return UndoLabels{thread.account_id, thread.id, slot.key};
        case Kind::Block:
            if (change.block) return Unblock{change.block->account, change.block->address, slot.key};
            return {};
        case Kind::Send:
            return RestoreSend{thread.account_id, thread.id, slot.key};
        case Kind::Hide:
            break;
    }
    return {};
}

Tag MailChanges::with_write(const StoreUndo& undo, const Slot& slot, bool reread) {
    if (std::holds_alternative<std::monostate>(undo)) return Tag{};
    const Tag tag = tags_.next();
    writes_[tag] = Write{slot, reread, std::nullopt, std::nullopt, {}, {}};
    return tag;
}

MailChanges::Decision MailChanges::on_result(Tag tag, Result result) {
    if (!tag) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    if (auto w = writes_.find(tag); w != writes_.end()) {
        Write done = std::move(w->second);
        writes_.erase(w);
        if (result.ok) return Keep{false, done.reread};
        if (done.change) return Rollback{std::move(*done.change), tag, false};
        if (!done.undoing) return Failed{};
        return redo(tag, std::move(done));
    }
    // Its undo is on its way behind it, and takes back nothing when it failed: nor is
    // there anything to show again should that undo fail too.
    if (undone_.erase(tag) > 0) {
        if (!result.ok)
            for (auto& [write, w] : writes_)
                if (w.undoing && w.undoing->tag == tag) w.undoing.reset();
        return Nothing{};
    }
    auto it = in_flight_.find(tag);
    // Settled already (a result comes once), or never taken.
    if (it == in_flight_.end()) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    Change change = std::move(it->second);
    in_flight_.erase(it);
    const bool in_slot = slot_ && slot_->tag == tag;
    if (result.ok) return Keep{true};
    if (in_slot) slot_.reset();
    forget_effect(tag, change.entry.effect);
    const bool unlist = change.block && change.block->added_locally;
    return Rollback{std::move(change.entry), tag, unlist};
}

void MailChanges::forget_effect(Tag failed, const Effect& effect) {
    // Tags are handed out in order: a later change has a greater one.
    for (auto it = in_flight_.upper_bound(failed); it != in_flight_.end(); ++it)
        without(it->second.entry.effect, effect);
    if (slot_ && slot_->tag > failed) without(slot_->change.entry.effect, effect);
    // And out of the writes of changes that take no slot made since (a thread opened and
    // marked read): their failure takes back what they did as if it had never been made.
    for (auto it = writes_.upper_bound(failed); it != writes_.end(); ++it)
        if (it->second.change) without(it->second.change->effect, effect);
}

void MailChanges::undid(Tag write, Effect entry, std::vector<std::pair<std::size_t, Effect>> rows) {
    auto it = writes_.find(write);
    if (it == writes_.end()) return;
    it->second.undid = std::move(entry);
    it->second.undid_rows = std::move(rows);
}

MailChanges::Decision MailChanges::redo(Tag write, Write done) {
    Slot slot = std::move(*done.undoing);
    Redo out;
    out.entry = slot.change.entry;
    out.change = slot.tag;
    out.undid = std::move(done.undid);
    out.undid_rows = std::move(done.undid_rows);
    out.undo = write;
    out.rows = std::move(done.reached);
    if (slot.change.block) out.relist_address = slot.change.block->added_locally;
    // Undone before its result came: that result is the change's again.
    if (undone_.erase(slot.tag) > 0) in_flight_[slot.tag] = slot.change;
    if (!slot_) slot_ = std::move(slot);
    return out;
}

std::optional<MailChanges::UndoPlan> MailChanges::undo() {
    if (!slot_) return std::nullopt;
    Slot slot = std::move(*slot_);
    slot_.reset();
    UndoPlan plan;
    const Change& change = slot.change;
    bool reread = false;
    if (change.block) {
        plan.rows_back = change.block->removed_rows;
        plan.unlist_address = change.block->added_locally;
        for (const auto& [index, effect] : plan.rows_back) reread = reread || effect.partial;
    }
    plan.store = store_undo(slot);
    plan.entry = change.entry;
    plan.change = slot.tag;
    // Still on its way: its undo is asked for now all the same, and the store runs it
    // behind the change.
    if (in_flight_.erase(slot.tag) > 0) undone_.insert(slot.tag);
    plan.write = with_write(plan.store, slot, reread);
    return plan;
}

}  // namespace app
