#pragma once
// The thread list on screen and its one owner: the rows shown, which list they are of
// (or that they are search results), the reads on their way and the edits local changes
// made that a read may lack. Its members are the only way to change what is shown, and
// each keeps the rules of the list:
//
// - a row is one thread, named by its account and id (ids are unique only within an
//   account), and is listed once;
// - every row belongs to the list shown (belongs(), the store's own rule), or is a
//   search result;
// - every change to a thread is recorded as an edit, whether or not a row shows it, so
//   a read on its way gets it when it lands (ListReads);
// - a read asked for before the rows shown never replaces them.
//
// Everything else reads the rows as app::Rows. A new kind of mail change makes its
// Effect (effect.h) and hands it to take_out, change_in_place or edit_unlisted; its undo
// or rollback hands its UndoEntry to take_back. It holds no store, no task and no clock.

#include <cstddef>
#include <optional>
#include <vector>

#include "app/effect.h"
#include "app/late.h"
#include "app/list_reads.h"
#include "app/rows.h"
#include "core/types.h"

namespace app {

struct UndoEntry;

class ShownList {
public:
    using Thread = core::types::Thread;
    using const_iterator = Rows::const_iterator;
    using iterator = const_iterator;

    // --- reading the rows, as app::Rows reads them (and as a Rows, where one is wanted)
    const Rows& rows() const { return rows_; }
    operator const Rows&() const { return rows_; }  // NOLINT: the rows shown are rows to read
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const Thread& operator[](std::size_t i) const { return rows_[i]; }
    const Thread& at(std::size_t i) const { return rows_.at(i); }
    const Thread& front() const { return rows_.front(); }
    const Thread& back() const { return rows_.back(); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    std::size_t unread() const { return rows_.unread(); }
    std::size_t capacity() const { return rows_.capacity(); }
    bool operator==(const std::vector<Thread>& rows) const { return rows_ == rows; }
    bool operator==(const ShownList&) const = default;

    // Where the thread of `account` and `id` is listed.
    std::optional<std::size_t> find(const core::types::AccountId& account, const core::types::ThreadId& id) const;
    std::optional<std::size_t> find(const Thread& thread) const { return find(thread.account_id, thread.id); }
    // The list the rows are of; none for search results (and before the first read).
    const std::optional<ListKey>& list() const { return list_; }
    const ListReads& reads() const { return reads_; }

    // --- the reads (ListReads says what each does)
    Tag ask(ListKey list) { return reads_.ask(std::move(list)); }
    Tag ask_search() { return reads_.ask_search(); }
    std::optional<Tag> ask_whole(ListKey list) { return reads_.ask_whole(std::move(list)); }
    bool owed(Tag read) { return reads_.owed(read); }
    bool late(Tag read) const { return reads_.late(read); }
    void dropped(Tag read) { reads_.dropped(read); }
    std::optional<ListKey> list_of(Tag read) const { return reads_.list_of(read); }

    // The rows `read` brought become the rows shown, with every edit they may lack;
    // returns the rows they replace (for the caller to free where it likes).
    Rows show(Tag read, std::vector<Thread> rows);

    // --- local changes; `change` tags the change or store write that makes each (none for
    // an undo or a rollback), and `settled` says nothing is on its way to the store, which
    // then holds every edit made so far.
    // Row `i` leaves the list (and is returned); `effect` is what the change did to it.
    Thread take_out(std::size_t i, Effect effect, Tag change, bool settled);
    // Row `i` becomes the row as `effect` left it; it leaves the list when it no longer
    // belongs there. Returns whether it is still listed.
    bool change_in_place(std::size_t i, Effect effect, Tag change, bool settled);
    // A change that reached a thread wherever it is listed (`effect` made of the listed
    // row, or partial): changed in place, taken out when it no longer belongs, and
    // recorded for the reads whether shown or not (a block's other threads); a whole row
    // that now belongs comes in at its place by date. Returns the place it had when it
    // left the list.
    std::optional<std::size_t> edit(Effect effect, Tag change, bool settled);
    // `entry`'s change (`change`) taken back, and only what it did (not what later
    // changes did since): in place where the thread is listed and still belongs, out of
    // the list where it no longer does, and into it where it belongs again and no later
    // change took it out: at the entry's place when that keeps the rows newest first,
    // else at its place by date. Search results take back only a thread they held.
    // Returns where the thread is listed now.
    struct Back {
        std::optional<std::size_t> at;
        Effect effect;  // what was done to take it back
    };
    // `as` tags the edit of the taking back (an undo's store write: its failure takes the
    // taking back back the same way).
    Back take_back(const UndoEntry& entry, Tag change, bool settled, Tag as = {});
    // Row `i` shows the same thread as no change left it (its messages' read marks when
    // the thread is read already): no edit.
    void refresh(std::size_t i, Thread row) {
        if (same_thread(rows_[i], row)) rows_.set(i, std::move(row));
    }
    // Nothing is on its way to the store any more.
    void settled() { reads_.stamp(); }

private:
    void record(Effect effect, Tag change, bool left, bool settled);
    bool listable(const Thread& row) const { return !list_ || belongs(row, *list_); }
    // Where a row taken back goes: `index` when that keeps the rows newest first.
    std::size_t place(std::size_t index, const Thread& row) const;

    Rows rows_;
    std::optional<ListKey> list_;
    ListReads reads_;
};

}  // namespace app
