#include "store/undoable.h"

namespace store::detail {

namespace {

// Far more than the changes a person makes between one and its undo.
constexpr std::size_t kKept = 64;

}  // namespace

UndoKey Undoable::next() {
    std::lock_guard lock(mutex_);
    return UndoKey{++last_};
}

void Undoable::keep(UndoKey key, Outcome outcome) {
    if (!key) return;
    std::lock_guard lock(mutex_);
    kept_.emplace_back(key, std::move(outcome));
    while (kept_.size() > kKept) kept_.pop_front();
}

void Undoable::forget(UndoKey key) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const auto& kept) { return kept.first == key; });
}

}  // namespace store::detail
