#pragma once
// What the latest undoable changes did, kept by the store for their undo. A change asked
// for under a key (Store::undo_key) leaves what it did under that key once it has
// committed. Its undo, asked for under the same key at any time after the change was
// asked for (before or after its result came), takes its turn behind the change in the
// account's write order, so it finds what the change did and takes back exactly that. A
// change that failed, or never ran, left nothing: its undo changes nothing.
//
// Only the latest outcomes are kept, the oldest forgotten first: a person undoes the
// last change they made, whose key is always among them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/types.h"
#include "store/label_outcome.h"
#include "store/outbox.h"

namespace store {

// The key an undoable change keeps what it did under; the empty key keeps nothing.
struct UndoKey {
    std::uint64_t value = 0;
    explicit operator bool() const { return value != 0; }
    bool operator==(const UndoKey&) const = default;
};

// What blocking a sender did: whether the address was new to the list, and the inbox
// threads it archived. Undoing the block takes back exactly this.
struct BlockOutcome {
    bool added = false;
    std::vector<core::types::ThreadId> archived;
    bool operator==(const BlockOutcome&) const = default;
};

namespace detail {

// Shared by the store's copies; its lock is taken only here, never across a write.
class Undoable {
public:
    using Outcome = std::variant<LabelOutcome, BlockOutcome, outbox::Trashed>;

    UndoKey next();
    // The change of `key` committed and did this (nothing for the empty key).
    void keep(UndoKey key, Outcome outcome);
    // What the change of `key` did, when it committed and is still kept.
    template <class T>
    std::optional<T> find(UndoKey key) const {
        std::lock_guard lock(mutex_);
        for (const auto& [k, outcome] : kept_)
            if (k == key)
                if (const T* t = std::get_if<T>(&outcome)) return *t;
        return std::nullopt;
    }
    // The change of `key` is undone: what it did is forgotten. Called once the undo's
    // write has committed, so an undo that failed finds it again when tried once more.
    void forget(UndoKey key);

private:
    mutable std::mutex mutex_;
    std::uint64_t last_ = 0;
    std::deque<std::pair<UndoKey, Outcome>> kept_;  // oldest first
};

}  // namespace detail
}  // namespace store
