#pragma once
// To-dos: local only, each optionally tied to an account ("" for none) and to the
// thread it came from.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "core/types.h"
#include "store/db.h"

namespace store::todos {

using core::Result;
using core::types::AccountId;
using core::types::Todo;

inline constexpr std::string_view TODO_COLS =
    "id, title, notes, done, due_date, created_at, completed_at, source_thread_id";

// One row of a TODO_COLS select.
Result<Todo> row_to_todo(const db::Statement& row);
// Open before done, dated before undated (earliest first), then newest first. With an
// account: its to-dos and those of no account.
Result<std::vector<Todo>> list(db::Connection& conn, const std::optional<AccountId>& account);
// Saves the to-do under `account` ("" for none), replacing one with the same id.
Result<void> upsert(db::Connection& conn, std::string_view account, const Todo& todo);
// completed_at becomes `now` when done, NULL when not.
Result<void> set_done(db::Connection& conn, std::string_view id, bool done, std::int64_t now);
Result<void> remove(db::Connection& conn, std::string_view id);

}  // namespace store::todos
