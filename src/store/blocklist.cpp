/*
 * Keeps the table of blocked addresses and takes the inbox threads holding mail from them out of
 * an account's inbox. The free functions run on a connection they are handed, and the Store
 * methods below wrap them in jobs. Blocking inserts the address, then finds its threads and
 * removes their INBOX label, queueing the same change in the outbox when asked. The undoable
 * variant also records whether the block was new, which unblock_after later reads.
 */
#include "store/blocklist.h"

#include <algorithm>

#include "store/messages.h"
#include "store/outbox.h"
#include "store/store.h"

namespace store::blocklist {

using core::types::LabelId;
using db::Connection;

std::string sender_pattern(std::string_view email) {
    std::string escaped;
    escaped.reserve(email.size() + 8);
    for (char c : email) {
        if (c == '%' || c == '_' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return "%\"email\":\"" + escaped + "\"%";
}

// One matching message is enough to archive the whole thread, and DISTINCT returns a thread once
// however many of its messages match. An error partway returns at once, so undoing the threads
// already changed takes a transaction held by the caller.
Result<std::vector<ThreadId>> archive_from(Connection& conn, const AccountId& account, std::string_view email,
                                           bool enqueue, std::int64_t now) {
    std::vector<ThreadId> threads;
    {
        // json_extract raises an error on malformed JSON, which would fail the whole query. CASE
        // evaluates it only after json_valid has passed, an order that a plain AND doesn't promise
        // in SQLite.
        CORE_TRY(q, conn.cached("SELECT DISTINCT m.thread_id FROM messages m JOIN thread_labels tl ON tl.account_id = "
                                "m.account_id AND tl.thread_id = m.thread_id AND tl.label_id = ?1 WHERE m.account_id "
                                "= ?2 AND m.from_json LIKE ?3 ESCAPE '\\' AND CASE WHEN json_valid(m.from_json) THEN "
                                "lower(json_extract(m.from_json, '$.email')) = lower(?4) ELSE 0 END"));
        CORE_TRY_VOID(q.bind_text(1, "INBOX"));
        CORE_TRY_VOID(q.bind_text(2, account.str()));
        CORE_TRY_VOID(q.bind_text(3, sender_pattern(email)));
        CORE_TRY_VOID(q.bind_text(4, email));
        CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
            CORE_TRY(id, row.text(0));
            threads.emplace_back(std::move(id));
            return {};
        }));
    }
    const std::vector<LabelId> remove = {LabelId("INBOX")};
    // The ids were gathered first and the query's scope has closed, so no read of thread_labels is
    // still open while labels change.
    for (const auto& thread : threads) {
        CORE_TRY_VOID(messages::modify_labels(conn, account, thread, {}, remove));
        if (enqueue) CORE_TRY_VOID(outbox::enqueue(conn, account, outbox::ModifyLabels{thread, {}, remove}, now));
    }
    return threads;
}

// An address already listed is archived again, so this also clears mail that arrived since the
// first block.
Result<std::vector<ThreadId>> block_and_archive(Connection& conn, const AccountId& account, std::string_view email,
                                                bool enqueue, std::int64_t now) {
    CORE_TRY(ins, conn.prepare("INSERT OR IGNORE INTO blocked_senders (email, created_at) VALUES (?1, ?2)"));
    CORE_TRY_VOID(ins.bind_text(1, email));
    CORE_TRY_VOID(ins.bind_int(2, now));
    CORE_TRY_VOID(ins.run());
    return archive_from(conn, account, email, enqueue, now);
}

// A thread with mail from two blocked addresses counts once, since the first pass takes it out of
// the inbox that the second one searches.
Result<std::uint64_t> archive_all_blocked(Connection& conn, const AccountId& account, bool enqueue, std::int64_t now) {
    CORE_TRY(addresses, list(conn));
    std::uint64_t total = 0;
    for (const auto& email : addresses) {
        CORE_TRY(archived, archive_from(conn, account, email, enqueue, now));
        total += archived.size();
    }
    return total;
}

Result<std::vector<std::string>> list(Connection& conn) {
    CORE_TRY(q, conn.cached("SELECT email FROM blocked_senders ORDER BY created_at DESC, email ASC"));
    std::vector<std::string> out;
    CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(email, row.text(0));
        out.push_back(std::move(email));
        return {};
    }));
    return out;
}

Result<std::vector<std::string>> unblock(Connection& conn, std::string_view email) {
    CORE_TRY(del, conn.prepare("DELETE FROM blocked_senders WHERE email = ?1"));
    CORE_TRY_VOID(del.bind_text(1, email));
    CORE_TRY_VOID(del.run());
    return list(conn);
}

}  // namespace store::blocklist

namespace store {

using core::types::AccountId;
using core::types::ThreadId;

// The job owns copies of its arguments, because this function has returned and its parameters are
// gone by the time the awaitable runs.
asio::awaitable<Result<std::vector<ThreadId>>> Store::block_sender(AccountId account, std::string email, bool enqueue,
                                                                   std::int64_t now) const {
    return write(account, [=, email = std::move(email)](db::Connection& c) {
        return blocklist::block_and_archive(c, account, email, enqueue, now);
    });
}

asio::awaitable<Result<BlockOutcome>> Store::block_and_archive(AccountId account, std::string email, bool enqueue,
                                                               std::int64_t now, UndoKey keep_as) const {
    return write(account, [=, email = std::move(email), undoable = inner_->undoable](db::Connection& c) {
        // The immediate transaction takes the write lock before the list is read, so no other
        // writer can add the address between that check and the insert.
        auto done = db::in_transaction(c, db::Transaction::Mode::Immediate,
                                       [&](db::Connection& conn) -> Result<BlockOutcome> {
                                           CORE_TRY(listed, blocklist::list(conn));
                                           // Must be worked out before the insert, which ignores
                                           // an existing address and gives no sign of it.
                                           const bool added =
                                               std::find(listed.begin(), listed.end(), email) == listed.end();
                                           CORE_TRY(ids,
                                                    blocklist::block_and_archive(conn, account, email, enqueue, now));
                                           return BlockOutcome{added, std::move(ids)};
                                       });
        // Kept only after the transaction has succeeded, so a failed block leaves no record to
        // undo.
        if (done) undoable->keep(keep_as, *done);
        return done;
    });
}

asio::awaitable<Result<std::vector<std::string>>> Store::unblock_after(AccountId account, std::string email,
                                                                       UndoKey block) const {
    // The record is looked up when the job runs, not when this is called, so it is found if the
    // block has finished by then.
    return write(account, [email = std::move(email), block, undoable = inner_->undoable](db::Connection& c) {
        // The threads it archived are taken back by return_to_inbox, asked for next.
        const auto did = undoable->find<BlockOutcome>(block);
        // If the address was blocked before the action being undone, added is false and the older
        // block stays. With no record under the key, the list is likewise returned unchanged.
        return did && did->added ? blocklist::unblock(c, email) : blocklist::list(c);
    });
}

// Takes no account, as the list is shared by all of them.
asio::awaitable<Result<std::vector<std::string>>> Store::unblock_sender(std::string email) const {
    return unordered_write([email = std::move(email)](db::Connection& c) { return blocklist::unblock(c, email); });
}

asio::awaitable<Result<std::vector<std::string>>> Store::list_blocked() const {
    return with_conn([](db::Connection& c) { return blocklist::list(c); });
}

asio::awaitable<Result<std::uint64_t>> Store::archive_blocked_senders(AccountId account, bool enqueue,
                                                                      std::int64_t now) const {
    return write(account, [=](db::Connection& c) { return blocklist::archive_all_blocked(c, account, enqueue, now); });
}

}  // namespace store
