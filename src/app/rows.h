#pragma once
// The rows of the thread list on screen, with the counts the views show of them. Every
// change goes through a member that keeps the counts, so no view counts the rows.

#include <cstddef>
#include <utility>
#include <vector>

#include "core/types.h"

namespace app {

class Rows {
public:
    using Thread = core::types::Thread;
    using const_iterator = std::vector<Thread>::const_iterator;

    Rows() = default;
    Rows(std::vector<Thread> rows) { replace(std::move(rows)); }  // NOLINT: a list of rows is rows
    Rows& operator=(std::vector<Thread> rows) {
        replace(std::move(rows));
        return *this;
    }

    // The rows become `rows`; returns the ones they replace.
    std::vector<Thread> replace(std::vector<Thread> rows) {
        std::vector<Thread> old = std::exchange(rows_, std::move(rows));
        unread_ = 0;
        for (const auto& t : rows_) unread_ += t.unread ? 1 : 0;
        return old;
    }
    // Row `i` becomes `row`.
    void set(std::size_t i, Thread row) {
        unread_ -= rows_[i].unread ? 1 : 0;
        unread_ += row.unread ? 1 : 0;
        rows_[i] = std::move(row);
    }
    void insert(std::size_t at, Thread row) {
        unread_ += row.unread ? 1 : 0;
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
    }
    void push_back(Thread row) { insert(rows_.size(), std::move(row)); }
    void clear() { replace({}); }
    void reserve(std::size_t n) { rows_.reserve(n); }
    Thread take(std::size_t i) {
        Thread row = std::move(rows_[i]);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        unread_ -= row.unread ? 1 : 0;
        return row;
    }
    // Takes out every row `pred` holds for; returns how many.
    template <class Pred>
    std::size_t erase_if(Pred pred) {
        return std::erase_if(rows_, [&](const Thread& t) {
            if (!pred(t)) return false;
            unread_ -= t.unread ? 1 : 0;
            return true;
        });
    }

    const Thread& operator[](std::size_t i) const { return rows_[i]; }
    const Thread& at(std::size_t i) const { return rows_.at(i); }
    const Thread& front() const { return rows_.front(); }
    const Thread& back() const { return rows_.back(); }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.end(); }
    std::size_t size() const { return rows_.size(); }
    std::size_t capacity() const { return rows_.capacity(); }
    bool empty() const { return rows_.empty(); }
    const std::vector<Thread>& all() const { return rows_; }
    operator const std::vector<Thread>&() const { return rows_; }  // NOLINT: rows read as a list
    // The unread threads among the rows.
    std::size_t unread() const { return unread_; }

    bool operator==(const Rows&) const = default;
    bool operator==(const std::vector<Thread>& rows) const { return rows_ == rows; }

private:
    std::vector<Thread> rows_;
    std::size_t unread_ = 0;
};

}  // namespace app
