/*
 * Keeps threads out of the inbox and brings them back by pairing a label change with a row in the
 * thread_state table. Hiding, unhiding and waking change the labels first and then write or delete
 * the row, inside one immediate transaction, so the two agree. Clearing works from the other side:
 * it finds rows whose thread already has the inbox label and deletes them without touching labels
 * or the outbox. The Store members at the end wrap these functions as awaitables and choose how
 * each write is scheduled.
 */
#include "store/thread_state.h"

#include "store/messages.h"
#include "store/outbox.h"
#include "store/store.h"

namespace store::thread_state {

using core::types::LabelId;
using db::Connection;

namespace {

// Changes the thread's labels locally and, when asked, queues the same change.
Result<void> change_labels(Connection& conn, const AccountId& account, const ThreadId& thread, std::vector<LabelId> add,
                           std::vector<LabelId> remove, bool enqueue, std::int64_t now) {
    // Both lists are used here before they are moved into the queued change below; in the other
    // order this call would see emptied vectors. A failure returns at once, so nothing is queued
    // for a change that did not happen locally.
    CORE_TRY_VOID(messages::modify_labels(conn, account, thread, add, remove));
    if (enqueue) {
        CORE_TRY_VOID(
            outbox::enqueue(conn, account, outbox::ModifyLabels{thread, std::move(add), std::move(remove)}, now));
    }
    return {};
}

// Reads the whole result into memory, so callers can finish with the query before they alter the
// table it read. The select must give the account in column 0 and the thread in column 1. No rows
// gives an empty vector; one failed column read fails the call.
Result<std::vector<std::pair<AccountId, ThreadId>>> read_pairs(db::Statement& q) {
    std::vector<std::pair<AccountId, ThreadId>> out;
    CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(account, row.text(0));
        CORE_TRY(thread, row.text(1));
        out.emplace_back(AccountId(std::move(account)), ThreadId(std::move(thread)));
        return {};
    }));
    return out;
}

}  // namespace

// These words are what the kind column stores, and wake_due compares against 'snoozed' in its SQL,
// so a changed word would no longer match rows already written.
std::string_view kind_text(HideKind kind) {
    switch (kind) {
        case HideKind::Snoozed:
            return "snoozed";
        case HideKind::Actioned:
            return "actioned";
        case HideKind::Dismissed:
            return "dismissed";
    }
    return "snoozed";
}

// Runs kind_text backwards by trying each kind, so the two directions cannot disagree. The match
// is exact: "Snoozed" with a capital gives nullopt. A new kind has to join this list as well as
// the switch.
std::optional<HideKind> kind_from_text(std::string_view text) {
    for (HideKind k : {HideKind::Snoozed, HideKind::Actioned, HideKind::Dismissed})
        if (kind_text(k) == text) return k;
    return std::nullopt;
}

Result<void> set(Connection& conn, const AccountId& account, const ThreadId& thread, HideKind kind,
                 std::optional<std::int64_t> snooze_until, std::int64_t hidden_at) {
    // REPLACE writes a whole new row, so dismissing a thread that was snoozed, with no time given,
    // leaves nothing of the old snooze_until behind.
    CORE_TRY(q, conn.prepare("INSERT OR REPLACE INTO thread_state (account_id, thread_id, kind, snooze_until, "
                             "hidden_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, thread.str()));
    CORE_TRY_VOID(q.bind_text(3, kind_text(kind)));
    CORE_TRY_VOID(q.bind_opt_int(4, snooze_until));
    CORE_TRY_VOID(q.bind_int(5, hidden_at));
    return q.run();
}

Result<void> remove(Connection& conn, const AccountId& account, const ThreadId& thread) {
    CORE_TRY(q, conn.prepare("DELETE FROM thread_state WHERE account_id = ?1 AND thread_id = ?2"));
    CORE_TRY_VOID(q.bind_text(1, account.str()));
    CORE_TRY_VOID(q.bind_text(2, thread.str()));
    return q.run();
}

Result<std::vector<Entry>> list_all(Connection& conn) {
    CORE_TRY(q, conn.cached("SELECT account_id, thread_id, kind, snooze_until FROM thread_state"));
    std::vector<Entry> out;
    CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(account, row.text(0));
        CORE_TRY(thread, row.text(1));
        CORE_TRY(kind_name, row.text(2));
        CORE_TRY(until, row.opt_int64(3));
        // A row with an unknown word is skipped rather than reported as an error, so it does not
        // stop the others from loading.
        if (auto kind = kind_from_text(kind_name))
            out.emplace_back(AccountId(std::move(account)), ThreadId(std::move(thread)), ThreadState{*kind, until});
        return {};
    }));
    return out;
}

// The label change, its queued row and the state row commit together or not at all: a
// failed state write must not leave the thread out of the inbox with its removal queued
// for the server while the screen puts it back.
Result<void> hide(Connection& conn, const AccountId& account, const ThreadId& thread, HideKind kind,
                  std::optional<std::int64_t> snooze_until, bool enqueue, std::int64_t now) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        CORE_TRY_VOID(change_labels(c, account, thread, {}, {LabelId("INBOX")}, enqueue, now));
        // The same now serves as hidden_at. snooze_until is stored without being compared to it,
        // so a snooze whose time has already passed is simply due at the next wake_due.
        return set(c, account, thread, kind, snooze_until, now);
    });
}

Result<void> unhide(Connection& conn, const AccountId& account, const ThreadId& thread, bool enqueue,
                    std::int64_t now) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        // INBOX goes back on whatever kind the row had. A thread with no row still gets the label,
        // and the delete then matches nothing.
        CORE_TRY_VOID(change_labels(c, account, thread, {LabelId("INBOX")}, {}, enqueue, now));
        return remove(c, account, thread);
    });
}

// Every due snooze wakes in one transaction: its thread back in the inbox, the change
// queued, the state row gone; or none of it.
Result<std::vector<ThreadId>> wake_due(Connection& conn, bool enqueue, std::int64_t now) {
    return db::in_transaction(
        conn, db::Transaction::Mode::Immediate, [&](Connection& c) -> Result<std::vector<ThreadId>> {
            // Declared outside the block so that it outlives q: the query is finished before the
            // loop deletes from the table it selected from.
            std::vector<std::pair<AccountId, ThreadId>> due;
            {
                // The bound is inclusive: with now at 1000, a snooze until 1000 wakes and one
                // until 1001 waits. A snooze stored without a time is never due here and stays
                // hidden until something else removes its row.
                CORE_TRY(q, c.cached("SELECT account_id, thread_id FROM thread_state WHERE kind = 'snoozed' AND "
                                     "snooze_until IS NOT NULL AND snooze_until <= ?1"));
                CORE_TRY_VOID(q.bind_int(1, now));
                CORE_TRY(rows, read_pairs(q));
                due = std::move(rows);
            }
            std::vector<ThreadId> woken;
            for (auto& [account, thread] : due) {
                CORE_TRY_VOID(
                    change_labels(c, account, thread, {LabelId("INBOX"), LabelId("UNREAD")}, {}, enqueue, now));
                CORE_TRY_VOID(remove(c, account, thread));
                // Moved last, because the two calls above still need the id. The result holds
                // thread ids without their accounts.
                woken.push_back(std::move(thread));
            }
            return woken;
        });
}

Result<std::vector<ThreadId>> clear_woken(Connection& conn) {
    std::vector<std::pair<AccountId, ThreadId>> back;
    {
        // Looks at labels, not at kind or time, so an actioned thread, or a snooze not yet due,
        // also loses its row once it carries INBOX. Matching account and thread together keeps a
        // label in one account from clearing a row in another.
        CORE_TRY(q, conn.cached("SELECT ts.account_id, ts.thread_id FROM thread_state ts WHERE EXISTS (SELECT 1 FROM "
                                "thread_labels tl WHERE tl.account_id = ts.account_id AND tl.thread_id = "
                                "ts.thread_id AND tl.label_id = 'INBOX')"));
        CORE_TRY(rows, read_pairs(q));
        back = std::move(rows);
    }
    std::vector<ThreadId> cleared;
    for (auto& [account, thread] : back) {
        CORE_TRY_VOID(remove(conn, account, thread));
        cleared.push_back(std::move(thread));
    }
    return cleared;
}

}  // namespace store::thread_state

namespace store {

using core::types::AccountId;
using core::types::HideKind;
using core::types::ThreadId;

asio::awaitable<Result<void>> Store::hide_thread(AccountId account, ThreadId thread, HideKind kind,
                                                 std::optional<std::int64_t> snooze_until, bool enqueue,
                                                 std::int64_t now) const {
    // The account is copied into the lambda, not moved, because it is also the first argument of
    // this call and the two may be evaluated in either order.
    return write(account, [=, thread = std::move(thread)](db::Connection& c) {
        return thread_state::hide(c, account, thread, kind, snooze_until, enqueue, now);
    });
}

asio::awaitable<Result<void>> Store::unhide_thread(AccountId account, ThreadId thread, bool enqueue,
                                                   std::int64_t now) const {
    return write(account, [=, thread = std::move(thread)](db::Connection& c) {
        return thread_state::unhide(c, account, thread, enqueue, now);
    });
}

asio::awaitable<Result<std::vector<thread_state::Entry>>> Store::load_thread_states() const {
    return with_conn([](db::Connection& c) { return thread_state::list_all(c); });
}

asio::awaitable<Result<std::vector<ThreadId>>> Store::wake_due_snoozes(bool enqueue, std::int64_t now) const {
    // Due snoozes can belong to several accounts, so there is no single account to pass to write
    // as hide_thread does.
    return unordered_write([=](db::Connection& c) { return thread_state::wake_due(c, enqueue, now); });
}

asio::awaitable<Result<std::vector<ThreadId>>> Store::clear_woken() const {
    return unordered_write([](db::Connection& c) { return thread_state::clear_woken(c); });
}

}  // namespace store
