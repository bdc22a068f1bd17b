#include "app/ledger.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace app {

void copy_flag(core::types::Thread& row, Flag flag, const core::types::Thread& from) {
    if (flag == Flag::Star) {
        row.starred = from.starred;
        return;
    }
    row.unread = from.unread;
    for (auto& msg : row.messages) {
        auto it = std::find_if(from.messages.begin(), from.messages.end(),
                               [&](const core::types::Message& m) { return m.id == msg.id; });
        msg.unread = it != from.messages.end() ? it->unread : from.unread;
    }
}

Tag MailChanges::take(UndoEntry entry, Kind kind, std::optional<Block> block) {
    const Tag tag = tags_.next();
    in_flight_[tag] = Change{entry, kind, block};
    slot_ = Slot{tag, std::move(entry), kind, std::move(block), {}};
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

void MailChanges::rows_taken(Tag tag, std::vector<std::pair<std::size_t, core::types::Thread>> rows) {
    if (!slot_ || slot_->tag != tag || !slot_->block) return;
    for (auto& row : rows) slot_->block->removed_rows.push_back(std::move(row));
}

MailChanges::StoreUndo MailChanges::store_undo(const Slot& slot) {
    const core::types::Thread& thread = slot.entry.thread;
    // A thread state is put back whatever the hide did.
    if (slot.kind == Kind::Hide) return Unhide{thread.account_id, thread.id};
    if (!slot.key) return {};
    switch (slot.kind) {
        case Kind::Labels:
            return UndoLabels{thread.account_id, thread.id, slot.key};
        case Kind::Block:
            if (slot.block) return Unblock{slot.block->account, slot.block->address, slot.key};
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
    Decision decision = decide(tag, std::move(result));
    stamp();
    return decision;
}

MailChanges::Decision MailChanges::decide(Tag tag, Result result) {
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
    const bool unlist = change.block && change.block->added_locally;
    return Rollback{std::move(change.entry), unlist};
}

std::optional<MailChanges::UndoPlan> MailChanges::undo() {
    if (!slot_) return std::nullopt;
    Slot slot = std::move(*slot_);
    slot_.reset();
    UndoPlan plan;
    if (slot.block) {
        plan.rows_back = std::move(slot.block->removed_rows);
        slot.block->removed_rows.clear();
        plan.unlist_address = slot.block->added_locally;
    }
    plan.store = store_undo(slot);
    plan.entry = std::move(slot.entry);
    // Still on its way: its undo is asked for now all the same, and the store runs it
    // behind the change.
    if (in_flight_.erase(slot.tag) > 0) undone_.insert(slot.tag);
    plan.write = with_write(plan.store);
    return plan;
}

void MailChanges::reading(Tag read, ListKey list) {
    latest_read_ = read;
    asked_[read] = std::move(list);
}

void MailChanges::edited(ListEdit edit) {
    // Made on the list shown; before any was shown, on the one asked for (if any).
    std::optional<ListKey> list = shown_list_;
    if (!list)
        if (auto it = asked_.find(latest_read_); it != asked_.end()) list = it->second;
    edits_.push_back(Edited{std::move(edit), std::move(list), std::nullopt});
    stamp();
}

void MailChanges::stamp() {
    if (outstanding()) return;
    for (auto& e : edits_)
        if (!e.held_after) e.held_after = latest_read_;
    forget_stamped();
}

void MailChanges::forget_stamped() {
    // A read asked for up to the one shown is never shown: it is late.
    std::erase_if(edits_, [&](const Edited& e) { return e.held_after && *e.held_after <= shown_; });
}

namespace {

using core::types::Thread;

// The edits replayed on the rows read: per thread, the row read (if any) goes through the
// thread's edits in order; rows that leave are taken out, rows that come back go in at
// their place by date (the rows are newest first), the rest change in place.
void replay(const std::vector<const ListEdit*>& due, std::vector<Thread>& rows) {
    struct Fate {
        const Thread* thread;           // which (its account and id)
        std::optional<std::size_t> at;  // where the read holds it
        std::optional<Thread> row;      // what it ends as; none: out of the list
        std::vector<const ListEdit*> edits;
    };
    std::vector<Fate> fates;
    // By thread id, which is what a row is looked up by without building a key per row.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_id;
    const auto find = [&](const Thread& t) -> Fate* {
        auto it = by_id.find(t.id.value);
        if (it == by_id.end()) return nullptr;
        for (std::size_t f : it->second)
            if (fates[f].thread->account_id == t.account_id) return &fates[f];
        return nullptr;
    };
    for (const ListEdit* e : due) {
        Fate* fate = find(e->row);
        if (!fate) {
            by_id[e->row.id.value].push_back(fates.size());
            fates.push_back(Fate{&e->row, std::nullopt, std::nullopt, {}});
            fate = &fates.back();
        }
        fate->edits.push_back(e);
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (Fate* fate = find(rows[i]); fate && !fate->at) fate->at = i;
    std::vector<bool> drop(rows.size(), false);
    std::vector<Thread> incoming;
    for (auto& fate : fates) {
        if (fate.at) fate.row = rows[*fate.at];
        // A thread that leaves and comes back keeps the row as read, which is newer.
        const std::optional<Thread> read = fate.row;
        for (const ListEdit* e : fate.edits) {
            switch (e->what) {
                case ListEdit::What::Leave:
                    fate.row.reset();
                    break;
                case ListEdit::What::Return:
                    if (!fate.row) fate.row = read ? *read : e->row;
                    break;
                case ListEdit::What::SetFlag:
                    if (fate.row) copy_flag(*fate.row, e->flag, e->row);
                    break;
            }
        }
        if (fate.at && fate.row)
            rows[*fate.at] = std::move(*fate.row);
        else if (fate.at)
            drop[*fate.at] = true;
        else if (fate.row)
            incoming.push_back(std::move(*fate.row));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!drop[i]) {
            if (kept != i) rows[kept] = std::move(rows[i]);
            ++kept;
        }
    rows.resize(kept);
    for (auto& row : incoming) {
        auto at = std::partition_point(rows.begin(), rows.end(), [&](const Thread& t) {
            return t.last_message_date >= row.last_message_date;
        });
        rows.insert(at, std::move(row));
    }
}

}  // namespace

void MailChanges::on_list_read(Tag read, std::vector<core::types::Thread>& rows) {
    std::optional<ListKey> list;
    if (auto it = asked_.find(read); it != asked_.end()) list = it->second;
    // An edit the store held before this read was asked for is in it already; one of
    // another list is not for it. Where either list is unknown, the edit applies.
    std::vector<const ListEdit*> due;
    for (const auto& e : edits_) {
        const bool same_list = !e.list || !list || *e.list == *list;
        if (same_list && (!e.held_after || !read || read <= *e.held_after)) due.push_back(&e.edit);
    }
    if (!due.empty()) replay(due, rows);
    if (read > shown_) shown_ = read;
    if (list) shown_list_ = std::move(list);
    asked_.erase(asked_.begin(), asked_.upper_bound(read));
    forget_stamped();
}

}  // namespace app
