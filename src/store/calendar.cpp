/*
 * Stores calendars, their events, sync tokens and the invites found in messages, and reads them
 * back. Events and invites are kept whole as JSON in a data column, with a few fields copied into
 * columns of their own so SQL can filter and sort on them; reads rebuild the records from the JSON
 * alone. The free functions do the SQL on a given connection, while the Store methods hand them to
 * with_conn for reads and unordered_write for writes. prune_window joins the two layers by
 * removing stored events that a listing no longer contains.
 */
#include "store/calendar.h"

#include <fmt/format.h>

#include "store/store.h"

namespace store::calendar {

using db::Connection;
using db::Transaction;

namespace {

// The stored JSON form; the JSON writer's refusal (text that isn't UTF-8) is a Parse error.
template <class T>
Result<std::string> encode(const T& record) {
    // Turning the exception into an error value here lets the callers pass it on through CORE_TRY
    // like a database error, instead of having it unwind through an open transaction.
    try {
        return core::calendar::to_json(record);
    } catch (const std::exception& e) {
        return core::AppError::parse(e.what());
    }
}

}  // namespace

// Columns are read by position, so kCalendarCols must name account, id, name, color, primary flag,
// role and selected flag in just this order. Color is the one column read as possibly NULL.
Result<Calendar> calendar_from_row(const db::Statement& row) {
    Calendar c;
    CORE_TRY(account, row.text(0));
    CORE_TRY(id, row.text(1));
    CORE_TRY(name, row.text(2));
    CORE_TRY(color, row.opt_text(3));
    CORE_TRY(primary, row.boolean(4));
    CORE_TRY(role, row.text(5));
    CORE_TRY(selected, row.boolean(6));
    c.account_id = std::move(account);
    c.id = std::move(id);
    c.name = std::move(name);
    c.color = std::move(color);
    c.primary_cal = primary;
    c.access_role = std::move(role);
    c.selected = selected;
    return c;
}

// Without an account, the calendars of all accounts come back in one sequence, primary ones first
// and then by name, not grouped by account.
Result<std::vector<Calendar>> list_calendars(Connection& conn, const std::optional<AccountId>& account) {
    std::string sql = account ? fmt::format(
                                    "SELECT {} FROM calendars WHERE account_id = ?1 ORDER BY primary_cal "
                                    "DESC, name",
                                    kCalendarCols)
                              : fmt::format("SELECT {} FROM calendars ORDER BY primary_cal DESC, name", kCalendarCols);
    CORE_TRY(q, conn.cached(sql));
    // Only the filtered query has a ?1, so binding it for the other one would be an error.
    if (account) CORE_TRY_VOID(q.bind_text(1, account->str()));
    std::vector<Calendar> out;
    CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(c, calendar_from_row(row));
        out.push_back(std::move(c));
        return {};
    }));
    return out;
}

// Calendars missing from the input are left in place; this adds and updates but doesn't delete.
Result<void> upsert_calendars(Connection& conn, const AccountId& account, const std::vector<Calendar>& calendars) {
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        // The selected flag is written only when the row is new. If a stored calendar has selected
        // = 0 and the input says true, its name, color, primary flag and role are updated but it
        // stays deselected, so a refresh can't overturn what set_selected stored.
        CORE_TRY(q, c.prepare("INSERT INTO calendars (account_id, id, name, color, primary_cal, access_role, "
                              "selected) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_id, id) DO UPDATE "
                              "SET name = excluded.name, color = excluded.color, primary_cal = excluded.primary_cal, "
                              "access_role = excluded.access_role"));
        for (const auto& cal : calendars) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // each round has to start with this.
            q.reset();
            CORE_TRY_VOID(q.bind_text(1, account.str()));
            CORE_TRY_VOID(q.bind_text(2, cal.id));
            CORE_TRY_VOID(q.bind_text(3, cal.name));
            CORE_TRY_VOID(q.bind_opt_text(4, cal.color));
            CORE_TRY_VOID(q.bind_bool(5, cal.primary_cal));
            CORE_TRY_VOID(q.bind_text(6, cal.access_role));
            CORE_TRY_VOID(q.bind_bool(7, cal.selected));
            CORE_TRY_VOID(q.run());
        }
        return {};
    });
}

// An unknown calendar id matches no row and still counts as success. The flag decides whether
// list_events_between shows the calendar's events; the events themselves stay stored.
Result<void> set_selected(Connection& conn, const AccountId& account, std::string_view calendar_id, bool selected) {
    CORE_TRY(q, conn.prepare("UPDATE calendars SET selected = ?3 WHERE account_id = ?1 AND id = ?2"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, calendar_id));
    CORE_TRY_VOID(q.bind_bool(3, selected));
    return q.run();
}

// A calendar with no row and one whose stored token is NULL both give an empty optional, so
// callers can't tell them apart.
Result<std::optional<std::string>> get_sync_token(Connection& conn, const AccountId& account,
                                                  std::string_view calendar_id) {
    CORE_TRY(q, conn.prepare("SELECT sync_token FROM calendar_sync_state WHERE account_id = ?1 AND calendar_id = ?2"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, calendar_id));
    CORE_TRY(row, q.step());
    if (!row) return std::optional<std::string>{};
    return q.opt_text(0);
}

// An absent token is stored as NULL and the row is kept, which get_sync_token then reports as no
// token.
Result<void> set_sync_token(Connection& conn, const AccountId& account, std::string_view calendar_id,
                            const std::optional<std::string>& token) {
    CORE_TRY(q, conn.prepare("INSERT INTO calendar_sync_state (account_id, calendar_id, sync_token) VALUES (?1, ?2, "
                             "?3) ON CONFLICT(account_id, calendar_id) DO UPDATE SET sync_token = "
                             "excluded.sync_token"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, calendar_id));
    CORE_TRY_VOID(q.bind_opt_text(3, token));
    return q.run();
}

// Returns events that overlap the window, ordered by start. Events are left out when their
// calendar is deselected or has no row in calendars.
Result<std::vector<CalEvent>> list_events_between(Connection& conn, const std::optional<AccountId>& account,
                                                  std::int64_t from, std::int64_t to) {
    // Both comparisons are strict, so touching an edge isn't overlap. With from = 100 and to =
    // 200, an event from 90 to 110 is found, while 50 to 100 and 200 to 250 are not. An event of
    // zero length at 100 is missed too, as its end isn't above 100.
    std::string where =
        "e.start_ts < ?1 AND e.end_ts > ?2 AND EXISTS (SELECT 1 FROM calendars c WHERE c.account_id = e.account_id "
        "AND c.id = e.calendar_id AND c.selected = 1)";
    // The number must match the bind_text(3, ...) below; ?1 and ?2 are taken by the window.
    if (account) where += fmt::format(" AND e.account_id = ?{}", 3);
    std::vector<std::string> texts;
    {
        CORE_TRY(
            q, conn.cached(fmt::format("SELECT data FROM calendar_events e WHERE {} ORDER BY e.start_ts ASC", where)));
        // The end of the window goes first: ?1 is compared with start_ts and ?2 with end_ts.
        CORE_TRY_VOID(q.bind_int(1, to));
        CORE_TRY_VOID(q.bind_int(2, from));
        if (account) CORE_TRY_VOID(q.bind_text(3, account->str()));
        CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(data, row.text(0));
            texts.push_back(std::move(data));
            return {};
        }));
    }
    std::vector<CalEvent> out;
    out.reserve(texts.size());
    // Parsing waits until the query's scope has closed, so the read isn't held open for it. One
    // event that can't be parsed fails the whole call and no partial list is returned.
    for (const auto& text : texts) {
        CORE_TRY(event, core::calendar::cal_event_from_json(text));
        out.push_back(std::move(event));
    }
    return out;
}

// The batch is one transaction, so an event that can't be encoded or written fails all of them.
// The account comes from the parameter for every row, whatever the events themselves hold.
Result<void> upsert_events(Connection& conn, const AccountId& account, const std::vector<CalEvent>& events) {
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        // REPLACE deletes a conflicting row and inserts a fresh one, so nothing of the old event
        // survives. Any column added to the table must be listed here too, or each update would
        // set it back to its default.
        CORE_TRY(q, c.prepare("INSERT OR REPLACE INTO calendar_events (account_id, calendar_id, id, ical_uid, "
                              "start_ts, end_ts, all_day, data, updated) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
        for (const auto& e : events) {
            CORE_TRY(data, encode(e));
            q.reset();
            CORE_TRY_VOID(q.bind_text(1, account.str()));
            CORE_TRY_VOID(q.bind_text(2, e.calendar_id));
            CORE_TRY_VOID(q.bind_text(3, e.id));
            CORE_TRY_VOID(q.bind_opt_text(4, e.ical_uid));
            // These copies of the times are what the window queries compare, while readers get the
            // times inside data. Both have to be written from the same event, or an event would be
            // found under times it doesn't show.
            CORE_TRY_VOID(q.bind_int(5, e.start.ts));
            CORE_TRY_VOID(q.bind_int(6, e.end.ts));
            CORE_TRY_VOID(q.bind_bool(7, e.all_day));
            CORE_TRY_VOID(q.bind_text(8, data));
            CORE_TRY_VOID(q.bind_int(9, e.updated));
            CORE_TRY_VOID(q.run());
        }
        return {};
    });
}

Result<void> delete_events(Connection& conn, const AccountId& account, std::string_view calendar_id,
                           const std::vector<std::string>& event_ids) {
    // Returns before the transaction, so a call with nothing to delete doesn't take the write
    // lock. prune_window relies on this when every stored event is still listed.
    if (event_ids.empty()) return {};
    return db::in_transaction(conn, Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        CORE_TRY(q, c.prepare("DELETE FROM calendar_events WHERE account_id = ?1 AND calendar_id = ?2 AND id = ?3"));
        // An id that isn't stored deletes nothing and is no error.
        for (const auto& id : event_ids) {
            q.reset();
            CORE_TRY_VOID(q.bind_text(1, account.str()));
            CORE_TRY_VOID(q.bind_text(2, calendar_id));
            CORE_TRY_VOID(q.bind_text(3, id));
            CORE_TRY_VOID(q.run());
        }
        return {};
    });
}

// The raw text gets its own column besides the JSON, but get_invites rebuilds the invite from data
// alone. Encoding comes first, so an invite that can't be encoded leaves any stored one as it was.
Result<void> upsert_invite(Connection& conn, const AccountId& account, const MessageId& message,
                           const CalendarInvite& invite) {
    CORE_TRY(data, encode(invite));
    CORE_TRY(q, conn.prepare("INSERT OR REPLACE INTO calendar_invites (account_id, message_id, method, ical_uid, "
                             "raw_ics, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, message.str()));
    CORE_TRY_VOID(q.bind_text(3, core::calendar::to_string(invite.method)));
    CORE_TRY_VOID(q.bind_opt_text(4, invite.ical_uid));
    CORE_TRY_VOID(q.bind_text(5, invite.raw_ics));
    CORE_TRY_VOID(q.bind_text(6, data));
    return q.run();
}

// Results follow the order of the given messages. Those without an invite are skipped, so the
// result can be shorter than the input and has to be matched by the id in each pair, not by
// position.
Result<std::vector<std::pair<std::string, CalendarInvite>>> get_invites(Connection& conn, const AccountId& account,
                                                                        const std::vector<MessageId>& messages) {
    std::vector<std::pair<std::string, CalendarInvite>> out;
    if (messages.empty()) return out;
    CORE_TRY(q, conn.cached("SELECT data FROM calendar_invites WHERE account_id = ?1 AND message_id = ?2"));
    for (const auto& message : messages) {
        // Each lookup steps once and may stop on a row, so the statement must be reset before the
        // next message is bound.
        q.reset();
        CORE_TRY_VOID(q.bind_text(1, account.str()));
        CORE_TRY_VOID(q.bind_text(2, message.str()));
        CORE_TRY(row, q.step());
        if (!row) continue;
        CORE_TRY(data, q.text(0));
        CORE_TRY(invite, core::calendar::invite_from_json(data));
        out.emplace_back(message.str(), std::move(invite));
    }
    return out;
}

}  // namespace store::calendar

namespace store {

using core::calendar::Calendar;
using core::calendar::CalendarInvite;
using core::calendar::CalEvent;
using core::types::AccountId;
using core::types::MessageId;

// As in the methods below, the lambda owns its arguments: the parameters end when this function
// returns, before the awaitable has run.
asio::awaitable<Result<std::vector<Calendar>>> Store::list_calendars(std::optional<AccountId> account) const {
    return with_conn(
        [account = std::move(account)](db::Connection& c) { return calendar::list_calendars(c, account); });
}

asio::awaitable<Result<void>> Store::upsert_calendars(AccountId account, std::vector<Calendar> calendars) const {
    return unordered_write([account = std::move(account), calendars = std::move(calendars)](db::Connection& c) {
        return calendar::upsert_calendars(c, account, calendars);
    });
}

asio::awaitable<Result<void>> Store::set_calendar_selected(AccountId account, std::string calendar_id,
                                                           bool selected) const {
    return unordered_write([=, account = std::move(account), calendar_id = std::move(calendar_id)](db::Connection& c) {
        return calendar::set_selected(c, account, calendar_id, selected);
    });
}

asio::awaitable<Result<std::optional<std::string>>> Store::calendar_sync_token(AccountId account,
                                                                               std::string calendar_id) const {
    return with_conn([account = std::move(account), calendar_id = std::move(calendar_id)](db::Connection& c) {
        return calendar::get_sync_token(c, account, calendar_id);
    });
}

asio::awaitable<Result<void>> Store::set_calendar_sync_token(AccountId account, std::string calendar_id,
                                                             std::optional<std::string> token) const {
    return unordered_write([account = std::move(account), calendar_id = std::move(calendar_id),
                            token = std::move(token)](db::Connection& c) {
        return calendar::set_sync_token(c, account, calendar_id, token);
    });
}

// The window is passed on unchanged, so its edges follow the strict comparisons of the free
// function of the same name.
asio::awaitable<Result<std::vector<CalEvent>>> Store::list_events_between(std::optional<AccountId> account,
                                                                          std::int64_t from, std::int64_t to) const {
    return with_conn([=, account = std::move(account)](db::Connection& c) {
        return calendar::list_events_between(c, account, from, to);
    });
}

asio::awaitable<Result<void>> Store::upsert_events(AccountId account, std::vector<CalEvent> events) const {
    return unordered_write([account = std::move(account), events = std::move(events)](db::Connection& c) {
        return calendar::upsert_events(c, account, events);
    });
}

asio::awaitable<Result<void>> Store::delete_events(AccountId account, std::string calendar_id,
                                                   std::vector<std::string> event_ids) const {
    return unordered_write([account = std::move(account), calendar_id = std::move(calendar_id),
                      event_ids = std::move(event_ids)](db::Connection& c) {
        return calendar::delete_events(c, account, calendar_id, event_ids);
    });
}

asio::awaitable<Result<void>> Store::upsert_invite(AccountId account, MessageId message, CalendarInvite invite) const {
    return unordered_write([account = std::move(account), message = std::move(message), invite = std::move(invite)](
                         db::Connection& c) { return calendar::upsert_invite(c, account, message, invite); });
}

asio::awaitable<Result<std::vector<std::pair<std::string, CalendarInvite>>>> Store::get_invites(
    AccountId account, std::vector<MessageId> messages) const {
    return with_conn([account = std::move(account), messages = std::move(messages)](db::Connection& c) {
        return calendar::get_invites(c, account, messages);
    });
}

}  // namespace store

namespace store::calendar {

// Uses the same overlap test as list_events_between but ignores the selected flag, so events of a
// hidden calendar are found as well.
Result<std::vector<std::string>> event_ids_between(db::Connection& conn, const AccountId& account,
                                                   std::string_view calendar_id, std::int64_t from, std::int64_t to) {
    CORE_TRY(q, conn.prepare("SELECT id FROM calendar_events WHERE account_id = ?1 AND calendar_id = ?2 AND "
                             "start_ts < ?3 AND end_ts > ?4"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, calendar_id));
    CORE_TRY_VOID(q.bind_int(3, to));
    CORE_TRY_VOID(q.bind_int(4, from));
    std::vector<std::string> out;
    CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(id, row.text(0));
        out.push_back(std::move(id));
        return {};
    }));
    return out;
}

// Deletes the calendar's stored events that overlap the window and aren't in listed. With a, b and
// c stored there and a and c listed, only b goes. An empty set removes every event in the window,
// so listed must be the complete result of a successful listing. Events wholly outside the window
// aren't touched. The parameters are taken by value because a coroutine may resume after the
// caller's own objects are gone.
boost::asio::awaitable<Result<void>> prune_window(Store store, AccountId account, std::string calendar_id,
                                                  std::int64_t from, std::int64_t to, std::set<std::string> listed) {
    // Named, not a temporary: g++ 12 destroys a lambda made inside co_await twice.
    auto op = [account = std::move(account), calendar_id = std::move(calendar_id), from, to,
               listed = std::move(listed)](db::Connection& c) -> Result<void> {
        // Read inside the write job, so the comparison uses what is stored when the job runs, not
        // when prune_window was called.
        CORE_TRY(stored, event_ids_between(c, account, calendar_id, from, to));
        std::erase_if(stored, [&](const std::string& id) { return listed.contains(id); });
        return delete_events(c, account, calendar_id, stored);
    };
    co_return co_await store.unordered_write(std::move(op));
}

}  // namespace store::calendar
