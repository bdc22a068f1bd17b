#include "app/ledger.h"

#include <algorithm>

namespace app {

Tag MailChanges::take(UndoEntry entry, Kind kind, std::optional<Block> block) {
    const Tag tag = tags_.next();
    in_flight_[tag] = Change{std::move(entry), kind, std::move(block)};
    slot_ = Slot{tag, in_flight_[tag], std::nullopt};
    return tag;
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

MailChanges::StoreUndo MailChanges::store_undo(const Change& change, const Result& did) {
    const core::types::Thread& thread = change.entry.effect.row;
    switch (change.kind) {
        case Kind::Labels:
            if (did.labels && !did.labels->empty()) return UndoLabels{thread.account_id, thread.id, *did.labels};
            return {};
        case Kind::Hide:
            return Unhide{thread.account_id, thread.id};
        case Kind::Block:
            if (did.block && change.block) return Unblock{change.block->account, change.block->address, *did.block};
            return {};
        case Kind::Send:
            if (did.cancelled) return RestoreSend{thread.account_id, thread.id, *did.cancelled};
            return {};
    }
    return {};
}

bool MailChanges::writes_list(const StoreUndo& undo) {
    if (const auto* u = std::get_if<Unblock>(&undo)) return !u->did.archived.empty();
    return !std::holds_alternative<std::monostate>(undo);
}

Tag MailChanges::with_write(const StoreUndo& undo) { return writes_list(undo) ? write() : Tag{}; }

MailChanges::Decision MailChanges::on_result(Tag tag, Result result) {
    if (!tag) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    if (writes_.erase(tag) > 0) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    if (auto undone = undone_.find(tag); undone != undone_.end()) {
        Change change = std::move(undone->second);
        undone_.erase(undone);
        // A failed change altered nothing: its undo has nothing to take back.
        if (!result.ok) return Nothing{};
        StoreUndo undo = store_undo(change, result);
        if (std::holds_alternative<std::monostate>(undo)) return Nothing{};
        const Tag w = with_write(undo);
        return UndoInStore{std::move(undo), w};
    }
    auto it = in_flight_.find(tag);
    // Settled already (a result comes once), or never taken.
    if (it == in_flight_.end()) return result.ok ? Decision(Keep{}) : Decision(Failed{});
    Change change = std::move(it->second);
    in_flight_.erase(it);
    const bool in_slot = slot_ && slot_->tag == tag;
    if (result.ok) {
        if (in_slot) slot_->result = std::move(result);
        return Keep{true};
    }
    if (in_slot) slot_.reset();
    forget_effect(tag, change.entry.effect);
    const bool unlist = change.block && change.block->added_locally;
    return Rollback{std::move(change.entry), tag, unlist};
}

void MailChanges::forget_effect(Tag failed, const Effect& effect) {
    // Tags are handed out in order: a later change has a greater one.
    for (auto* changes : {&in_flight_, &undone_})
        for (auto it = changes->upper_bound(failed); it != changes->end(); ++it)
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
    plan.entry = change.entry;
    plan.change = slot.tag;
    const bool pending = in_flight_.erase(slot.tag) > 0;
    if (change.kind == Kind::Hide) {
        // A thread state is put back whatever the hide did.
        plan.store = store_undo(change, Result{});
    } else if (slot.result) {
        plan.store = store_undo(change, *slot.result);
    } else if (pending) {
        // The change is still on its way: its undo follows once it is known what it did.
        undone_[slot.tag] = std::move(change);
    }
    plan.write = with_write(plan.store);
    return plan;
}

}  // namespace app
