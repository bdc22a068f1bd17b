#pragma once
// The rows of the thread list on screen, with the counts the views show of them. Every
// change goes through a member that keeps the counts, so no view counts the rows.
//
// A list read hands over its rows in one vector, and the rows are kept in it: taking a
// row out or putting one back moves the rows of a short piece around it, never the
// whole list. The rows are held in pieces, each a run of rows of one vector; a read's
// vector is one piece, and an edit cuts the piece it falls in so that it lands in a
// piece of its own of at most a thousand or so rows.

#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "core/types.h"

namespace app {

class Rows {
public:
    using Thread = core::types::Thread;
    class const_iterator;
    using iterator = const_iterator;

    Rows() = default;
    Rows(std::vector<Thread> rows) { replace(std::move(rows)); }  // NOLINT: a list of rows is rows
    Rows& operator=(std::vector<Thread> rows) {
        replace(std::move(rows));
        return *this;
    }
    // A copy holds rows of its own.
    Rows(const Rows& other);
    Rows& operator=(const Rows& other);
    Rows(Rows&& other) noexcept { swap(other); }
    Rows& operator=(Rows&& other) noexcept {
        Rows gone(std::move(other));
        swap(gone);
        return *this;
    }
    void swap(Rows& other) noexcept {
        std::swap(pieces_, other.pieces_);
        std::swap(starts_, other.starts_);
        std::swap(size_, other.size_);
        std::swap(unread_, other.unread_);
    }

    // The rows become `rows`; returns the ones they replace.
    Rows replace(std::vector<Thread> rows);
    // Row `i` becomes `row`.
    void set(std::size_t i, Thread row);
    void insert(std::size_t at, Thread row);
    void push_back(Thread row) { insert(size_, std::move(row)); }
    void clear() { replace({}); }
    // Room for `n` rows, when they all lie in one piece.
    void reserve(std::size_t n);
    Thread take(std::size_t i);
    // Takes out every row `pred` holds for; returns how many.
    template <class Pred>
    std::size_t erase_if(Pred pred);

    const Thread& operator[](std::size_t i) const;
    const Thread& at(std::size_t i) const;
    const Thread& front() const { return (*this)[0]; }
    const Thread& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const;
    const_iterator end() const;
    std::size_t size() const { return size_; }
    // The rows the vectors that hold them have room for.
    std::size_t capacity() const;
    bool empty() const { return size_ == 0; }
    // The unread threads among the rows.
    std::size_t unread() const { return unread_; }

    bool operator==(const Rows& o) const;
    bool operator==(const std::vector<Thread>& rows) const;

private:
    // Rows [begin, end) of `store`. Pieces never share rows, but a read's vector may be
    // cut into pieces that each hold a part of it.
    struct Piece {
        std::shared_ptr<std::vector<Thread>> store;
        std::size_t begin = 0, end = 0;
        std::size_t size() const { return end - begin; }
        Thread& row(std::size_t k) const { return (*store)[begin + k]; }
    };
    // A piece holding row `k` of piece `p` (or the place just past its last row) in a
    // short vector of its own, cutting the piece as needed; returns that piece, and
    // `k` becomes the row's place in it.
    std::size_t own(std::size_t p, std::size_t& k);
    // The piece holding row `i` and its place there.
    std::pair<std::size_t, std::size_t> locate(std::size_t i) const;
    void index();

    std::vector<Piece> pieces_;
    // The list index of each piece's first row.
    std::vector<std::size_t> starts_;
    std::size_t size_ = 0;
    std::size_t unread_ = 0;
};

class Rows::const_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Thread;
    using difference_type = std::ptrdiff_t;
    using pointer = const Thread*;
    using reference = const Thread&;

    const_iterator() = default;
    reference operator*() const { return *at_; }
    pointer operator->() const { return at_; }
    reference operator[](difference_type n) const { return (*rows_)[static_cast<std::size_t>(index_ + n)]; }
    const_iterator& operator++() {
        ++index_;
        if (++at_ == piece_end_) settle();
        return *this;
    }
    const_iterator operator++(int) {
        const_iterator old = *this;
        ++*this;
        return old;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
        const_iterator old = *this;
        --*this;
        return old;
    }
    const_iterator& operator+=(difference_type n) {
        index_ += n;
        settle();
        return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.index_ - b.index_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

private:
    friend class Rows;
    const_iterator(const Rows* rows, difference_type index) : rows_(rows), index_(index) { settle(); }
    // Finds the row the index names (none past the end).
    void settle();

    const Rows* rows_ = nullptr;
    difference_type index_ = 0;
    const Thread* at_ = nullptr;
    const Thread* piece_end_ = nullptr;
};

inline Rows::const_iterator Rows::begin() const { return {this, 0}; }
inline Rows::const_iterator Rows::end() const { return {this, static_cast<std::ptrdiff_t>(size_)}; }

template <class Pred>
std::size_t Rows::erase_if(Pred pred) {
    std::size_t found = 0;
    for (const Thread& t : *this) found += pred(t) ? 1 : 0;
    if (found == 0) return 0;
    std::vector<Thread> kept;
    kept.reserve(size_ - found);
    for (const Piece& p : pieces_)
        for (std::size_t k = 0; k < p.size(); ++k)
            if (!pred(p.row(k))) kept.push_back(std::move(p.row(k)));
    replace(std::move(kept));
    return found;
}

}  // namespace app
