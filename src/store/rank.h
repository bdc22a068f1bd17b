#pragma once
// The ranking of full-text hits for a search that keeps only the best few of many.
//
// `best_bm25(messages_fts, keep, weights...)` is FTS5's bm25 with the same weights, the
// same double operations in the same order, so it gives every row the very value bm25
// gives it, with one exception that an ORDER BY ... LIMIT keep never sees: a row that
// cannot be among the `keep` best of the rows ranked so far is given 1.0 (worse than
// any bm25, which is never positive) without reading the row's size.
//
// Whether a row can be is told from its hits alone: the row is at least as long as the
// last hit in each of its columns says, and bm25 only falls as a row grows longer. A
// common word has tens of thousands of hits, the size of each is a seek in the size
// table, and the few best are known long before the last hit comes.

#include "error/error.h"
#include "store/db.h"

namespace store::rank {

inline constexpr const char* kFunction = "best_bm25";

// Adds the function to the connection's full-text module; every connection of the
// store has it.
core::Result<void> add_to(db::Connection& conn);

}  // namespace store::rank
