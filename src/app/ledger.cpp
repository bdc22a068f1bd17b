#include "app/ledger.h"

#include <algorithm>

namespace app {

Tag MailChanges::take(UndoEntry entry, Kind kind, std::optional<Block> block) {
    const Tag tag = tags_.next();
    in_flight_[tag] = Change{std::move(entry), kind, std::move(block)};
    slot_ = Slot{tag, in_flight_[tag], {}};
    return tag;
}

store::UndoKey MailChanges::keep_as(Tag change, store::UndoKey fresh) {
    if (!slot_ || slot_->tag != change || !in_flight_.contains(change)) return {};
    slot_->key = fresh;
    return fresh;
}

Tag MailChanges::write() {
    const Tag tag = tags_.next();
    writes_.insert(tag);
    return tag;
}

void MailChanges::rows_taken(Tag tag, std::vector<std::pair<std::size_t, Effect>> rows) {
    if (!slot_ || slot_->tag != tag || !slot_->change.block) return;
    for (auto& row : rows) slot_->change.block->removed_rows.push_back(std::move(row));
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

Tag MailChanges::with_write(const StoreUndo& undo) {
    return std::holds_alternative<std::monostate>(undo) ? Tag{} : write();
}

MailChanges::Decision MailChanges::on_result(Tag tag, Result result) {
    if (!tag) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    if (writes_.erase(tag) > 0) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    // Its undo is on its way behind it, and takes back nothing when it failed.
    if (undone_.erase(tag) > 0) return Nothing{};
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
}

std::optional<MailChanges::UndoPlan> MailChanges::undo() {
    if (!slot_) return std::nullopt;
    Slot slot = std::move(*slot_);
    slot_.reset();
    UndoPlan plan;
    Change& change = slot.change;
    if (change.block) {
        plan.rows_back = std::move(change.block->removed_rows);
        change.block->removed_rows.clear();
        plan.unlist_address = change.block->added_locally;
    }
    plan.store = store_undo(slot);
    plan.entry = change.entry;
    plan.change = slot.tag;
    // Still on its way: its undo is asked for now all the same, and the store runs it
    // behind the change.
    if (in_flight_.erase(slot.tag) > 0) undone_.insert(slot.tag);
    plan.write = with_write(plan.store);
    return plan;
}

}  // namespace app
