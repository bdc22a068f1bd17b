#pragma once
// The reads of thread lists: which are asked for and on their way, which was shown last,
// and the edits local changes made that a read may lack. A read reaches the screen with
// every such edit applied by what the change did to the thread, whatever list it is of;
// reads of one list asked for while one is on its way are made once more, not again and
// again. It holds no store, no task and no clock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/effect.h"
#include "app/late.h"
#include "core/types.h"

namespace app {

// Which list a read is of: the account shown (none: every account) and the label (none:
// all mail).
struct ListKey {
    std::optional<core::types::AccountId> account;
    std::optional<core::types::LabelId> label;
    bool operator==(const ListKey&) const = default;
};

// Whether the store lists `thread` in `list`: a thread of the account (any, for every
// account) that carries the label (any thread, for all mail). A hidden thread has left
// the inbox's label, so this holds for it too.
bool belongs(const core::types::Thread& thread, const ListKey& list);

class ListReads {
public:
    enum class Kind {
        Whole,   // a whole list read again: asking again while it is on its way waits for it
        List,    // any other read of a list (a first page, the one after a sync pass)
        Search,  // search results: they keep every thread found, and only flags change
    };

    // A read of `list` is asked for now.
    Tag ask(ListKey list, Kind kind = Kind::List);
    // A search is asked for now.
    Tag ask_search();
    // A whole read of `list`; none when the last read asked for is one on its way: it is
    // made once more when that one lands (see owed).
    std::optional<Tag> ask_whole(ListKey list);
    // The list `read` (on its way) is of; none for search results or a read not asked.
    std::optional<ListKey> list_of(Tag read) const;
    // Whether the list of `read`, which landed, was asked for again meanwhile.
    bool owed(Tag read);

    // A read asked for before the list shown (search results too) never replaces it.
    bool late(Tag read) const { return read < shown_; }
    // The rows `read` brought are shown: every edit it may lack (made after it was asked
    // for, or not yet in the store then) is applied to them, in the order made.
    void show(Tag read, std::vector<core::types::Thread>& rows);
    // A read that is not shown (late, failed or no longer wanted).
    void dropped(Tag read);

    // A change (tagged `change`; none for an undo or a rollback) did `effect`; `left`: it
    // took the thread out of the list shown.
    void edited(Effect effect, Tag change = {}, bool left = false);
    // Nothing is on its way to the store: it holds every edit made so far, and reads
    // asked for from now on hold them.
    void stamp();
    // The effects on `thread` made after `change`'s own (every one kept, when that is
    // gone: edits are forgotten oldest first), in order. The pointers are into the edits
    // kept: the next edited() may move them, so copy what is wanted before another edit.
    std::vector<const Effect*> since(Tag change, const core::types::Thread& thread) const;
    // Whether one of them took the thread out of the list shown.
    bool left_since(Tag change, const core::types::Thread& thread) const;

    // The tag of the read shown (none before the first).
    Tag shown() const { return shown_; }
    std::size_t edits_kept() const { return edits_.size(); }
    bool operator==(const ListReads&) const = default;

private:
    struct Read {
        ListKey list;
        Kind kind = Kind::List;
        bool operator==(const Read&) const = default;
    };
    // An edit, the change that made it, whether it took the thread out of the list shown,
    // and the last read asked for before the store held it (none while its write may
    // still be on its way).
    struct Edit {
        Effect effect;
        Tag change;
        bool left = false;
        std::optional<Tag> held_after;
        bool operator==(const Edit&) const = default;
    };
    void forget_held();
    // Where the edits after `change`'s own on `thread` begin.
    std::size_t after(Tag change, const core::types::Thread& thread) const;

    std::uint64_t counter_ = 0;
    Tag latest_;
    std::optional<Tag> owed_;
    std::map<Tag, Read> asked_;  // on their way
    Tag shown_;
    std::vector<Edit> edits_;
};

}  // namespace app
