#include "app/list_reads.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace app {

using core::types::Thread;

bool belongs(const Thread& thread, const ListKey& list) {
    if (list.account && thread.account_id != *list.account) return false;
    if (!list.label) return true;
    return std::find(thread.label_ids.begin(), thread.label_ids.end(), *list.label) != thread.label_ids.end();
}

Tag ListReads::ask(ListKey list, Kind kind) {
    latest_ = Tag{++counter_};
    asked_[latest_] = Read{std::move(list), kind};
    owed_.reset();
    return latest_;
}

Tag ListReads::ask_search() { return ask({}, Kind::Search); }

std::optional<Tag> ListReads::ask_whole(ListKey list) {
    if (auto it = asked_.find(latest_);
        it != asked_.end() && it->second.kind == Kind::Whole && it->second.list == list) {
        owed_ = latest_;
        return std::nullopt;
    }
    return ask(std::move(list), Kind::Whole);
}

std::optional<ListKey> ListReads::list_of(Tag read) const {
    auto it = asked_.find(read);
    if (it == asked_.end() || it->second.kind == Kind::Search) return std::nullopt;
    return it->second.list;
}

bool ListReads::owed(Tag read) {
    if (!owed_ || *owed_ != read) return false;
    owed_.reset();
    return true;
}

namespace {

// One thread the effects due reach: which, where the read holds it, and the effects on it
// in the order made.
struct Fate {
    const Thread* thread;           // which (its account and id)
    std::optional<std::size_t> at;  // where the read holds it
    std::vector<const Effect*> effects;
};

// The fates of the threads the effects reach, found by account and id.
class Fates {
public:
    explicit Fates(const std::vector<const Effect*>& due) {
        for (const Effect* e : due) {
            Fate* fate = find(e->row);
            if (!fate) {
                by_id_[e->row.id.value].push_back(fates_.size());
                fates_.push_back(Fate{&e->row, std::nullopt, {}});
                fate = &fates_.back();
            }
            fate->effects.push_back(e);
        }
    }
    // Where the read holds each thread, its first row when it holds it twice.
    void locate(const std::vector<Thread>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (Fate* fate = find(rows[i]); fate && !fate->at) fate->at = i;
    }
    std::vector<Fate>& all() { return fates_; }

private:
    // By thread id, which is what a row is looked up by without building a key per row.
    Fate* find(const Thread& t) {
        auto it = by_id_.find(t.id.value);
        if (it == by_id_.end()) return nullptr;
        for (std::size_t f : it->second)
            if (fates_[f].thread->account_id == t.account_id) return &fates_[f];
        return nullptr;
    }

    std::vector<Fate> fates_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_id_;
};

// The thread as its effects leave it, from its row as read (or, when the read lacks it,
// from the first whole effect's row), and whether it is listed then: where it ends up
// belonging in a list, wherever the read held it in search results; never once gone.
// None when the read lacks it and no effect holds a whole row.
std::optional<std::pair<Thread, bool>> outcome(const Fate& fate, const std::vector<Thread>& rows,
                                               const ListKey* list) {
    std::optional<Thread> row;
    if (fate.at) row = rows[*fate.at];
    bool in = fate.at.has_value();
    bool gone = false;
    for (const Effect* e : fate.effects) {
        gone = gone || e->gone;
        if (row)
            apply(*e, *row);
        else if (!e->partial)
            row = e->row;
        else
            continue;  // what it did reaches only a row a read brings
        if (list) in = belongs(*row, *list);
    }
    if (!row) return std::nullopt;
    return std::pair{std::move(*row), in && !gone};
}

// The rows read without those marked, in order.
void drop_marked(std::vector<Thread>& rows, const std::vector<bool>& drop) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!drop[i]) {
            if (kept != i) rows[kept] = std::move(rows[i]);
            ++kept;
        }
    rows.resize(kept);
}

// Each row at its place by date: the rows are newest first.
void insert_by_date(std::vector<Thread>& rows, std::vector<Thread> incoming) {
    for (auto& row : incoming) {
        auto at = std::partition_point(rows.begin(), rows.end(),
                                       [&](const Thread& t) { return t.last_message_date >= row.last_message_date; });
        rows.insert(at, std::move(row));
    }
}

// The effects made again on the rows read, per thread in the order made: rows that no
// longer belong leave, rows that belong again come in at their place by date, the rest
// change in place. Search results (`list` null) keep every thread found and none comes
// in.
void replay(const std::vector<const Effect*>& due, std::vector<Thread>& rows, const ListKey* list) {
    Fates fates(due);
    fates.locate(rows);
    std::vector<bool> drop(rows.size(), false);
    std::vector<Thread> incoming;
    for (const Fate& fate : fates.all()) {
        if (!fate.at && !list) continue;
        auto done = outcome(fate, rows, list);
        if (!done) continue;
        auto& [row, in] = *done;
        if (fate.at && in)
            rows[*fate.at] = std::move(row);
        else if (fate.at)
            drop[*fate.at] = true;
        else if (in)
            incoming.push_back(std::move(row));
    }
    drop_marked(rows, drop);
    insert_by_date(rows, std::move(incoming));
}

}  // namespace

void ListReads::show(Tag read, std::vector<Thread>& rows) {
    std::optional<Read> asked;
    if (auto it = asked_.find(read); it != asked_.end()) asked = it->second;
    // An edit the store held before this read was asked for is in it already.
    std::vector<const Effect*> due;
    for (const auto& e : edits_)
        if (!e.held_after || !read || read <= *e.held_after) due.push_back(&e.effect);
    // A read of no known list changes only flags, as search results do.
    const bool search = !asked || asked->kind == Kind::Search;
    if (!due.empty()) replay(due, rows, search ? nullptr : &asked->list);
    // Search results count as shown: a list read asked before them never replaces them.
    if (asked && read > shown_) shown_ = read;
    if (asked && !search) {
        // The lists asked for up to this one are late now.
        for (auto it = asked_.begin(); it != asked_.end() && it->first <= read;)
            it = it->second.kind == Kind::Search ? std::next(it) : asked_.erase(it);
    }
    asked_.erase(read);
    forget_held();
}

void ListReads::dropped(Tag read) {
    asked_.erase(read);
    forget_held();
}

void ListReads::edited(Effect effect, Tag change, bool left) {
    edits_.push_back(Edit{std::move(effect), change, left, std::nullopt});
}

void ListReads::stamp() {
    for (auto& e : edits_)
        if (!e.held_after) e.held_after = latest_;
    forget_held();
}

void ListReads::forget_held() {
    // Kept while a read on its way may lack it.
    std::erase_if(edits_, [&](const Edit& e) {
        return e.held_after && (asked_.empty() || asked_.begin()->first > *e.held_after);
    });
}

std::size_t ListReads::after(Tag change, const Thread& thread) const {
    for (std::size_t i = edits_.size(); change && i-- > 0;)
        if (edits_[i].change == change && same_thread(edits_[i].effect.row, thread)) return i + 1;
    return 0;
}

std::vector<const Effect*> ListReads::since(Tag change, const Thread& thread) const {
    std::vector<const Effect*> out;
    for (std::size_t i = after(change, thread); i < edits_.size(); ++i)
        if (same_thread(edits_[i].effect.row, thread)) out.push_back(&edits_[i].effect);
    return out;
}

bool ListReads::left_since(Tag change, const Thread& thread) const {
    for (std::size_t i = after(change, thread); i < edits_.size(); ++i)
        if (edits_[i].left && same_thread(edits_[i].effect.row, thread)) return true;
    return false;
}

}  // namespace app
