#pragma once
// Full-text search over messages_fts: the query text becomes prefix phrases, message
// hits are ranked with bm25 (subject weighs double) and folded into whole threads.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::search {

// Message hits read per query, and threads returned at most.
inline constexpr int kMaxHits = 500;
inline constexpr std::size_t kMaxThreads = 100;

// The FTS5 expression for `query`: each white-space separated piece without the
// characters " * ( ) ^ : - , quoted and followed by *; pieces joined by blanks. Empty
// when nothing is left.
std::string match_expression(std::string_view query);

// Asked while a search runs: true once its answer is no longer wanted.
using Superseded = std::function<bool()>;

// The error of a search that ended early because it was superseded.
core::AppError superseded();

// Threads (with their messages) ordered by their best message hit; an empty
// expression returns nothing without touching the database. Once `gone` says so (it
// is asked before the search starts and every so often while its statements run),
// the search stops with superseded().
core::Result<std::vector<core::types::Thread>> search(db::Connection& conn,
                                                      const std::optional<core::types::AccountId>& account,
                                                      std::string_view query, const Superseded& gone = {});

}  // namespace store::search
