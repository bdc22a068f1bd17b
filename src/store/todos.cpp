#include "store/todos.h"

#include <fmt/format.h>

#include <sstream>

#include "store/store.h"

namespace store::todos {

namespace {

Result<bool> todo_exists(db::Connection& c, const std::string& id) {
    CORE_TRY(q, c.prepare("SELECT 1 FROM todos WHERE id = ?1"));
    CORE_TRY_VOID(q.bind_text(1, id));
    // The result of the step is the answer: a row came back, so the id is taken.
    return q.step();
}

// Keeps "no such row" apart from "row with no account": the first gives nullopt, the second an
// optional holding "". The caller relies on this to leave an unassigned to-do unassigned.
Result<std::optional<std::string>> stored_account(db::Connection& c, const std::string& id) {
    CORE_TRY(q, c.prepare("SELECT account_id FROM todos WHERE id = ?1"));
    CORE_TRY_VOID(q.bind_text(1, id));
    CORE_TRY(row, q.step());
    if (!row) return std::optional<std::string>{};
    CORE_TRY(account, q.text(0));
    return std::optional<std::string>(std::move(account));
}

// "todo:{ms}" ids: the next millisecond when this one is taken.
Result<std::string> free_id(db::Connection& c, std::string id) {
    constexpr std::string_view kPrefix = "todo:";
    for (int tries = 0; tries < 1000; ++tries) {
        CORE_TRY(taken, todo_exists(c, id));
        if (!taken) return id;
        // Only ids with the prefix and a readable number can be counted up. Another kind of id is
        // returned unchanged when free, but is an error when taken.
        if (id.rfind(kPrefix, 0) != 0) break;
        std::int64_t ms = 0;
        std::istringstream in(id.substr(kPrefix.size()));
        if (!(in >> ms)) break;
        id = fmt::format("todo:{}", ms + 1);
    }
    return AppError::database(fmt::format("no free id for a new to-do after {}", id));
}

}  // namespace

using db::Connection;

namespace {

// "due_date IS NULL" is 0 for dated rows and 1 for undated ones, so open to-dos due at 5, 9 and
// never come out in that order. Without it SQLite would put the NULL first.
constexpr std::string_view kOrder = "ORDER BY done ASC, due_date IS NULL, due_date ASC, created_at DESC";

}  // namespace

// Columns are read by position, so the numbers here must follow the order of kTodoCols; a column
// added in the middle there shifts the ones after it. The account is not among them.
Result<Todo> row_to_todo(const db::Statement& row) {
    Todo t;
    CORE_TRY(id, row.text(0));
    CORE_TRY(title, row.text(1));
    CORE_TRY(notes, row.text(2));
    CORE_TRY(done, row.boolean(3));
    CORE_TRY(due, row.opt_int64(4));
    CORE_TRY(created, row.int64(5));
    CORE_TRY(completed, row.opt_int64(6));
    CORE_TRY(source, row.opt_text(7));
    t.id = std::move(id);
    t.title = std::move(title);
    t.notes = std::move(notes);
    t.done = done;
    t.due_date = due;
    t.created_at = created;
    t.completed_at = completed;
    if (source) t.source_thread_id = core::types::ThreadId(std::move(*source));
    return t;
}

Result<std::vector<Todo>> list(Connection& conn, const std::optional<AccountId>& account) {
    // Only constants are formatted into the text, while the account is bound as a parameter. That
    // leaves two possible statements for the cache, however many accounts there are.
    std::string sql =
        account ? fmt::format("SELECT {} FROM todos WHERE account_id = ?1 OR account_id = '' {}", kTodoCols, kOrder)
                : fmt::format("SELECT {} FROM todos {}", kTodoCols, kOrder);
    CORE_TRY(q, conn.cached(sql));
    if (account) CORE_TRY_VOID(q.bind_text(1, account->str()));
    std::vector<Todo> out;
    CORE_TRY_VOID(q.for_each_row([&](const db::Statement& row) -> Result<void> {
        CORE_TRY(t, row_to_todo(row));
        out.push_back(std::move(t));
        return {};
    }));
    return out;
}

Result<void> upsert(Connection& conn, std::string_view account, const Todo& todo) {
    // The whole row is replaced, account_id included, so the account passed in wins over the
    // stored one. Callers that want to keep the stored account must look it up first, as save
    // does.
    CORE_TRY(q,
             conn.prepare("INSERT OR REPLACE INTO todos (id, title, notes, done, due_date, created_at, "
                          "completed_at, source_thread_id, account_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    CORE_TRY_VOID(q.bind_text(1, todo.id));
    CORE_TRY_VOID(q.bind_text(2, todo.title));
    CORE_TRY_VOID(q.bind_text(3, todo.notes));
    CORE_TRY_VOID(q.bind_bool(4, todo.done));
    CORE_TRY_VOID(q.bind_opt_int(5, todo.due_date));
    CORE_TRY_VOID(q.bind_int(6, todo.created_at));
    CORE_TRY_VOID(q.bind_opt_int(7, todo.completed_at));
    if (todo.source_thread_id) {
        CORE_TRY_VOID(q.bind_text(8, todo.source_thread_id->str()));
    } else {
        CORE_TRY_VOID(q.bind_null(8));
    }
    CORE_TRY_VOID(q.bind_text(9, account));
    return q.run();
}

Result<void> set_done(Connection& conn, std::string_view id, bool done, std::int64_t now) {
    CORE_TRY(q, conn.prepare("UPDATE todos SET done = ?2, completed_at = ?3 WHERE id = ?1"));
    CORE_TRY_VOID(q.bind_text(1, id));
    CORE_TRY_VOID(q.bind_bool(2, done));
    // Reopening a to-do clears its completion time, and marking a done one as done again moves
    // that time to now.
    CORE_TRY_VOID(q.bind_opt_int(3, done ? std::optional<std::int64_t>(now) : std::nullopt));
    return q.run();
}

Result<void> remove(Connection& conn, std::string_view id) {
    CORE_TRY(q, conn.prepare("DELETE FROM todos WHERE id = ?1"));
    CORE_TRY_VOID(q.bind_text(1, id));
    return q.run();
}

}  // namespace store::todos

namespace store {

using core::types::AccountId;
using core::types::Todo;

asio::awaitable<Result<std::vector<Todo>>> Store::list_todos(std::optional<AccountId> account) const {
    return with_conn([account = std::move(account)](db::Connection& c) { return todos::list(c, account); });
}

asio::awaitable<Result<void>> Store::upsert_todo(std::string account, Todo todo) const {
    return unordered_write([account = std::move(account), todo = std::move(todo)](db::Connection& c) {
        return todos::upsert(c, account, todo);
    });
}

asio::awaitable<Result<void>> Store::set_todo_done(std::string id, bool done, std::int64_t now) const {
    return unordered_write([=, id = std::move(id)](db::Connection& c) { return todos::set_done(c, id, done, now); });
}

asio::awaitable<Result<void>> Store::delete_todo(std::string id) const {
    return unordered_write([id = std::move(id)](db::Connection& c) { return todos::remove(c, id); });
}

}  // namespace store

namespace store::todos {

boost::asio::awaitable<Result<void>> save(Store store, std::string account, Todo todo, bool keep_account) {
    // Named, not a temporary: g++ 12 destroys a lambda made inside co_await twice.
    auto op = [account = std::move(account), todo = std::move(todo), keep_account](db::Connection& c) mutable {
        // The lookup and the write share one immediate transaction, so no other writer can take
        // the free id or change the stored account between them.
        return db::in_transaction(c, db::Transaction::Mode::Immediate, [&](db::Connection& conn) -> Result<void> {
            if (keep_account) {
                CORE_TRY(held, stored_account(conn, todo.id));
                // If the row is gone by now, the account passed in is used and the upsert inserts
                // the to-do again.
                if (held) account = std::move(*held);
            } else {
                // A new to-do must not reuse a taken id, since the upsert would silently overwrite
                // the to-do that has it.
                CORE_TRY(id, free_id(conn, todo.id));
                todo.id = std::move(id);
            }
            return upsert(conn, account, todo);
        });
    };
    co_return co_await store.unordered_write(std::move(op));
}

}  // namespace store::todos
