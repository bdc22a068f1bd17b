/*
 * Stores and removes accounts, first as plain functions on a connection and then as Store methods
 * that run them through unordered_write. Removal has two stages: one transaction deletes the rows,
 * and after it has succeeded the account's cached files are deleted.
 */
#include "store/accounts.h"

#include <fmt/format.h>

#include "store/attachments.h"
#include "store/store.h"

namespace store::accounts {

using db::Connection;

Result<void> upsert(Connection& conn, const Account& account) {
    // An account with the same key is replaced as a whole row, so each column must be given here.
    CORE_TRY(q, conn.prepare("INSERT OR REPLACE INTO accounts (id, email, display_name) VALUES (?1, ?2, ?3)"));
    CORE_TRY_VOID(q.bind_text(1, account.id.str()));
    CORE_TRY_VOID(q.bind_text(2, account.email));
    CORE_TRY_VOID(q.bind_text(3, account.display_name));
    return q.run();
}

Result<void> remove(Connection& conn, const AccountId& account) {
    return db::in_transaction(conn, db::Transaction::Mode::Immediate, [&](Connection& c) -> Result<void> {
        for (const char* table : {"messages_fts", "messages", "thread_labels", "thread_state", "threads", "labels",
                                  "attachment_cache", "outbox", "sync_state", "todos"}) {
            // SQL can't bind a table name as a parameter, so it is formatted in from the fixed
            // list above; the account id is still bound. One failed statement ends the lambda with
            // its error.
            CORE_TRY(q, c.prepare(fmt::format("DELETE FROM {} WHERE account_id = ?1", table)));
            CORE_TRY_VOID(q.bind_text(1, account.str()));
            CORE_TRY_VOID(q.run());
        }
        CORE_TRY(q, c.prepare("DELETE FROM accounts WHERE id = ?1"));
        CORE_TRY_VOID(q.bind_text(1, account.str()));
        return q.run();
    });
}

}  // namespace store::accounts

namespace store {

using core::types::Account;
using core::types::AccountId;

asio::awaitable<Result<void>> Store::upsert_account(Account account) const {
    return unordered_write([account = std::move(account)](db::Connection& c) { return accounts::upsert(c, account); });
}

asio::awaitable<Result<void>> Store::remove_account(AccountId account) const {
    return unordered_write([account = std::move(account), dir = attachments_dir()](db::Connection& c) -> Result<void> {
        CORE_TRY_VOID(accounts::remove(c, account));
        // Only once the rows are gone for good; the in-memory store has no files.
        if (dir) CORE_TRY_VOID(attachments::delete_for_account(c, *dir, account));
        return {};
    });
}

}  // namespace store
