#pragma once
// Calendars, their events, per-calendar sync tokens and invitations parsed from mail.
// Events and invitations are stored whole as JSON in `data`; their other columns are
// copies used to filter and order, and every read rebuilds the records from `data`.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "core/types.h"
#include "error/error.h"
#include "store/db.h"

namespace store {
class Store;
}

namespace store::calendar {

using core::Result;
using core::calendar::Calendar;
using core::calendar::CalendarInvite;
using core::calendar::CalEvent;
using core::types::AccountId;
using core::types::MessageId;

inline constexpr std::string_view kCalendarCols = "account_id, id, name, color, primary_cal, access_role, selected";

// One row of a kCalendarCols select.
Result<Calendar> calendar_from_row(const db::Statement& row);

// Primary calendars first, then by name. No account: every account's.
Result<std::vector<Calendar>> list_calendars(db::Connection& conn, const std::optional<AccountId>& account);
// In one transaction; a known calendar keeps its stored `selected`.
Result<void> upsert_calendars(db::Connection& conn, const AccountId& account, const std::vector<Calendar>& calendars);
Result<void> set_selected(db::Connection& conn, const AccountId& account, std::string_view calendar_id, bool selected);
Result<std::optional<std::string>> get_sync_token(db::Connection& conn, const AccountId& account,
                                                  std::string_view calendar_id);
Result<void> set_sync_token(db::Connection& conn, const AccountId& account, std::string_view calendar_id,
                            const std::optional<std::string>& token);
// Events of selected calendars that start before `to` and end after `from`, by start.
Result<std::vector<CalEvent>> list_events_between(db::Connection& conn, const std::optional<AccountId>& account,
                                                  std::int64_t from, std::int64_t to);
// In one transaction; an event stored under the same ids is replaced whole.
Result<void> upsert_events(db::Connection& conn, const AccountId& account, const std::vector<CalEvent>& events);
Result<void> delete_events(db::Connection& conn, const AccountId& account, std::string_view calendar_id,
                           const std::vector<std::string>& event_ids);
// One invitation per message; a later one replaces it.
Result<void> upsert_invite(db::Connection& conn, const AccountId& account, const MessageId& message,
                           const CalendarInvite& invite);
// The invitations of the given messages, in their order; messages without one are skipped.
Result<std::vector<std::pair<std::string, CalendarInvite>>> get_invites(db::Connection& conn, const AccountId& account,
                                                                        const std::vector<MessageId>& messages);

// Ids of the calendar's stored events that overlap the window [from, to).
Result<std::vector<std::string>> event_ids_between(db::Connection& conn, const AccountId& account,
                                                   std::string_view calendar_id, std::int64_t from, std::int64_t to);
// Deletes the calendar's stored events of the window [from, to) whose ids a full
// listing of that window lacks.
boost::asio::awaitable<Result<void>> prune_window(Store store, AccountId account, std::string calendar_id,
                                                  std::int64_t from, std::int64_t to, std::set<std::string> listed);

}  // namespace store::calendar
