/*
 * Builds mail records with fixed sender and derived texts, and opens the stores the store tests
 * run against. The builders add to the plain ones in test_support, which set ids, labels and
 * flags. Both fixtures open a new store in SetUp, and their SQL helpers borrow a pooled connection
 * for the length of one statement.
 */
#include "store_fixture.h"

#include <sqlite3.h>

#include <algorithm>

namespace store_test {

Message message(const std::string& id, const std::string& thread, Time date, std::optional<std::string> body_text,
                std::vector<std::string> labels) {
    Message m = test_support::message(id, thread, date, labels);
    // The undo tests block this same address and expect the threads built here to be archived by
    // it, so the two must change together.
    m.from = Address::with_name("Ann Smith", "ann@example.com");
    m.to = {Address{std::nullopt, "bob@example.com"}};
    m.subject = "Subject " + thread;
    m.snippet = "snippet of " + id;
    m.body_text = std::move(body_text);
    return m;
}

Thread thread(const std::string& id, std::vector<Message> messages, std::vector<std::string> labels,
              const std::string& account) {
    // The labels are the thread's own and are not gathered from its messages.
    Thread t = test_support::thread(account, id, std::move(messages), labels);
    t.subject = "Subject " + id;
    t.snippet = "snippet of " + id;
    t.participants = {Address::with_name("Ann Smith", "ann@example.com")};
    return t;
}

std::unique_ptr<store::db::Connection> connect(const std::filesystem::path& path) {
    auto c = store::db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c.has_value()) << c.error().display();
    (void)store::db::configure(**c);
    return std::move(*c);
}

// A failed prepare is reported and gives -1. A column that yields no value also gives -1, but
// without a failure of its own.
std::int64_t query_int(store::db::Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql << ": " << st.error().display();
    if (!st) return -1;
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    auto v = st->int64(0);
    return v ? *v : -1;
}

std::string query_text(store::db::Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql << ": " << st.error().display();
    if (!st) return {};
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    auto v = st->text(0);
    return v ? *v : std::string();
}

void FileStore::SetUp() {
    auto s = store::Store::open(db_path());
    // A fatal failure in SetUp keeps the test body from running, so tests can use store_ without
    // checking it.
    ASSERT_TRUE(s.has_value()) << s.error().display();
    store_ = std::move(*s);
}

store::db::Pool::Lease FileStore::conn() {
    auto l = store_->pool()->get();
    EXPECT_TRUE(l.has_value());
    return std::move(*l);
}

void MemStore::SetUp() {
    auto s = store::Store::open_in_memory();
    ASSERT_TRUE(s.has_value()) << s.error().display();
    store_ = std::move(*s);
}

void MemStore::upsert(std::vector<Thread> threads, const AccountId& account) {
    auto r = run(store_->upsert_threads(account, std::move(threads)));
    ASSERT_TRUE(r.has_value()) << r.error().display();
}

void MemStore::sql(const std::string& text) {
    auto c = store_->pool()->get();
    // ASSERT only leaves this helper: the calling test is marked failed but goes on.
    ASSERT_TRUE((*c)->exec(text).has_value()) << text;
}

std::int64_t MemStore::sql_int(const std::string& text) {
    auto c = store_->pool()->get();
    return query_int(**c, text);
}

std::string MemStore::sql_text(const std::string& text) {
    auto c = store_->pool()->get();
    return query_text(**c, text);
}

}  // namespace store_test
