/*
 * Builds the record of a change to one thread on a copy of its row, and derives the opposite
 * record when the change must come out again. Labels asked for and labels that really changed are
 * kept apart: apply replays the first, while reversal starts from the second. That is why
 * note_changes has to see a row before apply alters it, an order that label_change and reversal
 * both keep.
 */
#include "app/effect.h"

#include <algorithm>

namespace app {

using core::types::LabelId;
using core::types::Thread;

namespace {

bool has(const std::vector<LabelId>& labels, const LabelId& l) {
    return std::find(labels.begin(), labels.end(), l) != labels.end();
}

void put(std::vector<LabelId>& labels, const LabelId& l) {
    if (!has(labels, l)) labels.push_back(l);
}

// `from` without the labels in `out`.
std::vector<LabelId> minus(std::vector<LabelId> from, const std::vector<LabelId>& out) {
    std::erase_if(from, [&](const LabelId& l) { return has(out, l); });
    return from;
}

// Function statics, so the returned reference stays valid after the call.
const LabelId& label_of(Flag flag) {
    static const LabelId star("STARRED"), unread("UNREAD");
    return flag == Flag::Star ? star : unread;
}

// Unread is copied down to every message of the row; a star stays on the thread alone.
void set_flag(Thread& row, Flag flag, bool on) {
    if (flag == Flag::Star) {
        row.starred = on;
        return;
    }
    row.unread = on;
    for (auto& msg : row.messages) msg.unread = on;
}

bool flag_of(const Thread& row, Flag flag) { return flag == Flag::Star ? row.starred : row.unread; }

// What asking for the effect's labels changes on `row`.
void note_changes(Effect& e, const Thread& row) {
    e.added.clear();
    e.removed.clear();
    for (const auto& l : e.remove)
        if (has(row.label_ids, l)) e.removed.push_back(l);
    // A label already there is not counted. On a row with INBOX and A, adding A and B while
    // removing INBOX and C records added B and removed INBOX.
    for (const auto& l : e.add)
        if (!has(row.label_ids, l) && !has(e.remove, l)) e.added.push_back(l);
}

}  // namespace

bool same_thread(const Thread& a, const Thread& b) { return a.id == b.id && a.account_id == b.account_id; }

Effect label_change(const Thread& before, std::vector<LabelId> add, std::vector<LabelId> remove) {
    Effect e;
    e.add = std::move(add);
    e.remove = std::move(remove);
    note_changes(e, before);
    e.row = before;
    apply(e, e.row);
    return e;
}

Effect flag_change(const Thread& before, Flag flag, bool on) {
    Effect e = label_change(before, on ? std::vector<LabelId>{label_of(flag)} : std::vector<LabelId>{},
                            on ? std::vector<LabelId>{} : std::vector<LabelId>{label_of(flag)});
    // The old value is read from `before`, since the row in `e` is about to change.
    e.flag = FlagChange{flag, flag_of(before, flag), on};
    set_flag(e.row, flag, on);
    return e;
}

Effect unlisted_removal(const core::types::AccountId& account, const core::types::ThreadId& thread,
                        std::vector<LabelId> labels) {
    Effect e;
    e.row.account_id = account;
    e.row.id = thread;
    e.remove = labels;
    // What the store took off, whatever the row lacks: its undo puts these back.
    e.removed = std::move(labels);
    e.partial = true;
    return e;
}

Effect departure(Thread row, bool listed) {
    Effect e;
    e.row = std::move(row);
    e.partial = !listed;
    e.gone = true;
    return e;
}

void apply(const Effect& effect, Thread& row) {
    // Removal runs first, so a label named in both lists ends up on the row.
    std::erase_if(row.label_ids, [&](const LabelId& l) { return has(effect.remove, l); });
    for (const auto& l : effect.add) put(row.label_ids, l);
    if (effect.flag) set_flag(row, effect.flag->flag, effect.flag->after);
}

Effect reversal(const Effect& effect, const std::vector<const Effect*>& later, Thread now) {
    // Labels are collected by what later effects asked for, even where asking changed nothing: the
    // later request still decides them.
    std::vector<LabelId> touched;
    bool flag_touched = false, state_touched = false;
    for (const Effect* e : later) {
        for (const auto& l : e->add) put(touched, l);
        for (const auto& l : e->remove) put(touched, l);
        flag_touched = flag_touched || (e->flag && effect.flag && e->flag->flag == effect.flag->flag);
        state_touched = state_touched || e->hidden.has_value();
    }
    Effect back;
    // If the effect added A and B and a later one removed B, only A is taken off here.
    back.add = minus(effect.removed, touched);
    back.remove = minus(effect.added, touched);
    note_changes(back, now);
    if (effect.flag && !flag_touched)
        back.flag = FlagChange{effect.flag->flag, flag_of(now, effect.flag->flag), effect.flag->before};
    if (effect.hidden && !state_touched) back.hidden = !*effect.hidden;
    back.partial = effect.partial;
    // `now` is moved last, after the flag's current value has been read from it.
    back.row = std::move(now);
    apply(back, back.row);
    return back;
}

void without(Effect& later, const Effect& failed) {
    if (!same_thread(later.row, failed.row)) return;
    // Passing `later` as the later effect protects what it asked for while the rest of `failed`
    // comes out of its row.
    later.row = reversal(failed, {&later}, later.row).row;
    // If `failed` added A and `later` removed it, A was never really there, so undoing `later`
    // must not put it on.
    later.removed = minus(later.removed, failed.added);
    later.added = minus(later.added, failed.removed);
    if (later.flag && failed.flag && later.flag->flag == failed.flag->flag) later.flag->before = failed.flag->before;
}

}  // namespace app
