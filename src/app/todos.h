#pragma once
// To-dos: the due-date texts of the editor and the store work behind the pane.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

#include "app/state.h"

namespace app {

// The date of an instant in the local zone `local` (null: UTC) as "YYYY-MM-DD"; empty
// outside the representable range.
std::string format_due_input(std::int64_t instant, const date::time_zone* local);

namespace todos {

// The date of an instant in the local zone `local` (null: UTC); none outside the
// representable range.
std::optional<date::year_month_day> local_date(std::int64_t instant, const date::time_zone* local);

// The first instant in the local zone `local` of the date written "YYYY-MM-DD" (blanks
// around it allowed);
// none for a text that names no date. A midnight that a clock change skips starts the
// day at the change; a doubled one at its earlier instant.
std::optional<std::int64_t> parse_due(std::string_view text, const date::time_zone* local);

// Saves a to-do and yields the reloaded list for `scope`. An edit (`keep_account`) keeps
// the account the store already holds it under; a new to-do whose id is taken gets the
// next free millisecond, so no stored to-do is replaced by a new one.
asio::awaitable<core::Result<std::vector<core::types::Todo>>> save(store::Store store, std::string account,
                                                                    core::types::Todo todo, bool keep_account,
                                                                    std::optional<AccountId> scope);
asio::awaitable<core::Result<std::vector<core::types::Todo>>> toggle(store::Store store, std::string id, bool done,
                                                                      std::int64_t now,
                                                                      std::optional<AccountId> scope);
asio::awaitable<core::Result<std::vector<core::types::Todo>>> remove(store::Store store, std::string id,
                                                                      std::optional<AccountId> scope);

// The delete task the update step starts once the to-do has left the list.
Task delete_task(const App& app, const std::string& id);

}  // namespace todos

}  // namespace app
