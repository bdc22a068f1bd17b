/*
 * Applies local mail changes and finished reads to the rows on screen. A local change alters rows_
 * where the thread is or should be listed, then goes through record, so that reads_ learns of it
 * even when no row shows it. Undoing works out a reversing effect and takes the same path, which
 * makes the undo an edit like the others.
 */
#include "app/shown_list.h"

#include <algorithm>

#include "app/ledger.h"

namespace app {

using core::types::Thread;

std::optional<std::size_t> ShownList::find(const core::types::AccountId& account,
                                           const core::types::ThreadId& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id && rows_[i].account_id == account) return i;
    return std::nullopt;
}

Rows ShownList::show(Tag read, std::vector<Thread> rows) {
    const std::optional<ListKey> of = reads_.list_of(read);
    reads_.show(read, rows);
    list_ = of;
    return rows_.replace(std::move(rows));
}

void ShownList::record(Effect effect, Tag change, bool left, bool settled) {
    // The edit is handed over before the stamp, so that the stamp covers it too.
    reads_.edited(std::move(effect), change, left);
    // With nothing on its way to the store, the store holds it already.
    if (settled) reads_.stamp();
}

Thread ShownList::take_out(std::size_t i, Effect effect, Tag change, bool settled) {
    Thread row = rows_.take(i);
    record(std::move(effect), change, true, settled);
    return row;
}

bool ShownList::change_in_place(std::size_t i, Effect effect, Tag change, bool settled) {
    // Search results have no list to belong to, so there a row leaves only when the effect says it
    // is gone.
    const bool stays = listable(effect.row) && !effect.gone;
    if (stays)
        rows_.set(i, effect.row);
    else
        (void)rows_.take(i);
    record(std::move(effect), change, !stays, settled);
    return stays;
}

std::optional<std::size_t> ShownList::edit(Effect effect, Tag change, bool settled) {
    const auto i = find(effect.row);
    if (!i) {
        // Search results gain no rows here, as list_ is none. The end is the suggested place, so a
        // row newer than the last one is placed by date.
        if (!effect.partial && !effect.gone && list_ && belongs(effect.row, *list_))
            rows_.insert(place(rows_.size(), effect.row), effect.row);
        else
            effect.partial = true;
        record(std::move(effect), change, false, settled);
        return std::nullopt;
    }
    if (change_in_place(*i, std::move(effect), change, settled)) return std::nullopt;
    return i;
}

std::size_t ShownList::place(std::size_t index, const Thread& row) const {
    const std::size_t at = std::min(index, rows_.size());
    if (!list_) return at;
    const auto date = row.last_message_date;
    // With dates 50, 40, 40, 10 and a row of 40, index 1 fits and is kept; index 0 does not, and
    // the search gives 3, after the equal dates. The search relies on the rows being newest first.
    const bool fits = (at == 0 || rows_[at - 1].last_message_date >= date) &&
                      (at == rows_.size() || rows_[at].last_message_date <= date);
    if (fits) return at;
    const auto it = std::partition_point(rows_.begin(), rows_.end(),
                                         [&](const Thread& t) { return t.last_message_date >= date; });
    return static_cast<std::size_t>(it - rows_.begin());
}

ShownList::Back ShownList::take_back(const UndoEntry& entry, Tag change, bool settled, Tag as) {
    const Thread& thread = entry.effect.row;
    // Copied: the pointers `since` hands out last only until the next edit.
    std::vector<Effect> later_effects;
    for (const Effect* e : reads_.since(change, thread)) later_effects.push_back(*e);
    // Pointers are taken once later_effects is full, since its growth would move the effects.
    std::vector<const Effect*> later;
    for (const Effect& e : later_effects) later.push_back(&e);
    const bool left_since = reads_.left_since(change, thread);
    const auto i = find(thread);
    // A listed row already shows the later changes; an unlisted thread starts from the entry's row
    // and has them applied here.
    Thread now = i ? rows_[*i] : thread;
    if (!i)
        for (const Effect& e : later_effects) apply(e, now);
    Back back{std::nullopt, reversal(entry.effect, later, std::move(now))};
    bool left = false;
    if (i) {
        if (listable(back.effect.row)) {
            rows_.set(*i, back.effect.row);
            back.at = i;
        } else {
            (void)rows_.take(*i);
            left = true;
        }
    } else if (!back.effect.partial && !left_since &&
               (list_ ? belongs(back.effect.row, *list_) : entry.removed)) {
        // A thread a later change took out of the list stays out.
        const std::size_t at = place(entry.index, back.effect.row);
        rows_.insert(at, back.effect.row);
        back.at = at;
    }
    record(back.effect, as, left, settled);
    return back;
}

}  // namespace app
