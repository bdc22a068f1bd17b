/*
 * Keeps a long list as an ordered run of pieces, slices of shared vectors, so that an edit shifts
 * a couple of thousand rows at most. A list position goes through locate, which searches starts_;
 * an insertion or removal then asks own for a short vector it may shift and calls index to rebuild
 * starts_. Edits can move rows in memory, so iterators and references taken before one must not be
 * used after it.
 */
#include "app/rows.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace app {

namespace {

// The rows an edit moves at most: the piece it lands in holds up to this many.
constexpr std::size_t kPiece = 1024;

}  // namespace

// Copying the pieces would share their vectors and let an edit of one list show in the other, so
// the rows are copied into one new vector.
Rows::Rows(const Rows& other) : unread_(other.unread_) {
    std::vector<Thread> rows;
    rows.reserve(other.size_);
    for (const Thread& t : other) rows.push_back(t);
    size_ = rows.size();
    if (!rows.empty()) pieces_.push_back({std::make_shared<std::vector<Thread>>(std::move(rows)), 0, size_});
    index();
}

Rows& Rows::operator=(const Rows& other) {
    if (this != &other) *this = Rows(other);
    return *this;
}

Rows Rows::replace(std::vector<Thread> rows) {
    // The move leaves this list empty and hands its pieces and counts to old. The new counts must
    // be taken before rows is moved into its piece.
    Rows old = std::move(*this);
    pieces_.clear();
    size_ = rows.size();
    unread_ = 0;
    for (const Thread& t : rows) unread_ += t.unread ? 1 : 0;
    if (!rows.empty()) pieces_.push_back({std::make_shared<std::vector<Thread>>(std::move(rows)), 0, size_});
    index();
    return old;
}

void Rows::index() {
    starts_.clear();
    starts_.reserve(pieces_.size());
    std::size_t at = 0;
    for (const Piece& p : pieces_) {
        starts_.push_back(at);
        at += p.size();
    }
}

// Picks the last piece that starts at or before i: with starts 0, 2048 and 3072, row 2500 is place
// 452 of piece 1. Needs at least one piece, else the subtraction wraps around.
std::pair<std::size_t, std::size_t> Rows::locate(std::size_t i) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), i);
    const auto p = static_cast<std::size_t>(it - starts_.begin()) - 1;
    return {p, i - starts_[p]};
}

std::size_t Rows::own(std::size_t p, std::size_t& k) {
    Piece& piece = pieces_[p];
    // Rows may shift in place when the piece covers its whole vector and no other piece holds it.
    const bool alone =
        piece.begin == 0 && piece.end == piece.store->size() && piece.store.use_count() == 1;
    if (alone && piece.size() <= 2 * kPiece) return p;
    // The run of at most kPiece rows that holds row k (or the last row, for the place
    // past it) moves to a vector of its own; what lies before and after stays where it is.
    const std::size_t t = std::min(k, piece.size() - 1);
    // For a 5000-row piece and k 2500, lo is 2048 and hi 3072: the piece becomes runs of 2048,
    // 1024 and 1928 rows, and k becomes 452.
    const std::size_t lo = t - t % kPiece, hi = std::min(lo + kPiece, piece.size());
    std::vector<Thread> rows;
    rows.reserve(hi - lo + 1);
    for (std::size_t r = lo; r < hi; ++r) rows.push_back(std::move(piece.row(r)));
    std::vector<Piece> cut;
    if (lo > 0) cut.push_back({piece.store, piece.begin, piece.begin + lo});
    const std::size_t n = rows.size();
    cut.push_back({std::make_shared<std::vector<Thread>>(std::move(rows)), 0, n});
    if (hi < piece.size()) cut.push_back({piece.store, piece.begin + hi, piece.end});
    const std::size_t mine = p + (lo > 0 ? 1 : 0);
    // The runs before and after hold the vector themselves, so it outlives the erased piece; the
    // reference piece is dead from here on.
    pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(p));
    pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(p), cut.begin(), cut.end());
    k -= lo;
    return mine;
}

void Rows::set(std::size_t i, Thread row) {
    const auto [p, k] = locate(i);
    Thread& slot = pieces_[p].row(k);
    unread_ -= slot.unread ? 1 : 0;
    unread_ += row.unread ? 1 : 0;
    slot = std::move(row);
}

void Rows::insert(std::size_t at, Thread row) {
    unread_ += row.unread ? 1 : 0;
    ++size_;
    if (pieces_.empty()) {
        std::vector<Thread> rows;
        rows.push_back(std::move(row));
        pieces_.push_back({std::make_shared<std::vector<Thread>>(std::move(rows)), 0, 1});
        index();
        return;
    }
    // size_ already counts the new row, so size_ - 1 is the old length and means an append.
    auto [p, k] = at == size_ - 1 ? std::pair{pieces_.size() - 1, pieces_.back().size()} : locate(at);
    p = own(p, k);
    Piece& piece = pieces_[p];
    piece.store->insert(piece.store->begin() + static_cast<std::ptrdiff_t>(k), std::move(row));
    piece.end = piece.store->size();
    index();
}

void Rows::reserve(std::size_t n) {
    if (pieces_.empty()) {
        auto rows = std::make_shared<std::vector<Thread>>();
        rows->reserve(n);
        pieces_.push_back({std::move(rows), 0, 0});
        index();
        return;
    }
    if (pieces_.size() == 1 && pieces_[0].store.use_count() == 1 && pieces_[0].begin == 0) pieces_[0].store->reserve(n);
}

Rows::Thread Rows::take(std::size_t i) {
    auto [p, k] = locate(i);
    p = own(p, k);
    Piece& piece = pieces_[p];
    Thread row = std::move(piece.row(k));
    piece.store->erase(piece.store->begin() + static_cast<std::ptrdiff_t>(k));
    piece.end = piece.store->size();
    if (piece.size() == 0) pieces_.erase(pieces_.begin() + static_cast<std::ptrdiff_t>(p));
    --size_;
    unread_ -= row.unread ? 1 : 0;
    index();
    return row;
}

const Rows::Thread& Rows::operator[](std::size_t i) const {
    const auto [p, k] = locate(i);
    return pieces_[p].row(k);
}

const Rows::Thread& Rows::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("Rows::at");
    return (*this)[i];
}

std::size_t Rows::capacity() const {
    // Pieces cut from one vector share it, so duplicates are removed by address to count its room
    // once.
    std::vector<const std::vector<Thread>*> stores;
    for (const Piece& p : pieces_) stores.push_back(p.store.get());
    std::sort(stores.begin(), stores.end());
    stores.erase(std::unique(stores.begin(), stores.end()), stores.end());
    std::size_t n = 0;
    for (const auto* s : stores) n += s->capacity();
    return n;
}

bool Rows::operator==(const Rows& o) const { return size_ == o.size_ && std::equal(begin(), end(), o.begin()); }

bool Rows::operator==(const std::vector<Thread>& rows) const {
    return size_ == rows.size() && std::equal(begin(), end(), rows.begin());
}

// Caches pointers into the current piece so that ++ can step without a lookup until the piece
// ends. Outside the list both are null, while index_ still allows stepping back from the end.
void Rows::const_iterator::settle() {
    if (!rows_ || index_ < 0 || static_cast<std::size_t>(index_) >= rows_->size_) {
        at_ = piece_end_ = nullptr;
        return;
    }
    const auto [p, k] = rows_->locate(static_cast<std::size_t>(index_));
    const Piece& piece = rows_->pieces_[p];
    at_ = &piece.row(k);
    piece_end_ = &piece.row(0) + piece.size();
}

}  // namespace app
