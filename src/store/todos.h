#pragma once
// To-dos: local only, each optionally tied to an account ("" for none) and to the
// thread it came from.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "error/error.h"
#include "store/db.h"

namespace store {
class Store;
}

namespace store::todos {

using core::Result;
using core::types::AccountId;
using core::types::Todo;

inline constexpr std::string_view kTodoCols =
    "id, title, notes, done, due_date, created_at, completed_at, source_thread_id";

// One row of a kTodoCols select.
Result<Todo> row_to_todo(const db::Statement& row);
// Open before done, dated before undated (earliest first), then newest first. With an
// account: its to-dos and those of no account.
Result<std::vector<Todo>> list(db::Connection& conn, const std::optional<AccountId>& account);
// Saves the to-do under `account` ("" for none), replacing one with the same id.
Result<void> upsert(db::Connection& conn, std::string_view account, const Todo& todo);
// completed_at becomes `now` when done, NULL when not.
Result<void> set_done(db::Connection& conn, std::string_view id, bool done, std::int64_t now);
Result<void> remove(db::Connection& conn, std::string_view id);
// Saves the editor's to-do in one transaction. An edit (`keep_account`) stays under the
// account its stored row has; a new "todo:{ms}" to-do takes the next free millisecond
// when its id is taken.
boost::asio::awaitable<Result<void>> save(Store store, std::string account, Todo todo, bool keep_account);

}  // namespace store::todos
