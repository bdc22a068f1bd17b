#include "store_fixture.h"

#include <sqlite3.h>

#include <algorithm>

namespace store_test {

Message message(const std::string& id, const std::string& thread, Time date, std::optional<std::string> body_text,
                std::vector<std::string> labels) {
    Message m;
    m.id = MessageId(id);
    m.thread_id = ThreadId(thread);
    m.from = Address::with_name("Ann Smith", "ann@example.com");
    m.to = {Address{std::nullopt, "bob@example.com"}};
    m.subject = "Subject " + thread;
    m.snippet = "snippet of " + id;
    m.body_text = body_text;
    m.date = date;
    m.label_ids = label_ids(labels);
    m.unread = std::find(labels.begin(), labels.end(), "UNREAD") != labels.end();
    return m;
}

Thread thread(const std::string& id, std::vector<Message> messages, std::vector<std::string> labels,
              const std::string& account) {
    Thread t;
    t.account_id = AccountId(account);
    t.id = ThreadId(id);
    t.subject = "Subject " + id;
    t.snippet = "snippet of " + id;
    t.participants = {Address::with_name("Ann Smith", "ann@example.com")};
    t.message_count = static_cast<std::int64_t>(messages.size());
    for (const auto& m : messages) t.last_message_date = std::max(t.last_message_date, m.date);
    t.label_ids = label_ids(labels);
    t.unread = std::find(labels.begin(), labels.end(), "UNREAD") != labels.end();
    t.starred = std::find(labels.begin(), labels.end(), "STARRED") != labels.end();
    t.messages = std::move(messages);
    return t;
}

std::vector<LabelId> label_ids(const std::vector<std::string>& names) {
    std::vector<LabelId> out;
    for (const auto& n : names) out.emplace_back(n);
    return out;
}

std::vector<std::string> names(const std::vector<LabelId>& ids) {
    std::vector<std::string> out;
    for (const auto& i : ids) out.push_back(i.str());
    return out;
}

std::unique_ptr<store::db::Connection> connect(const std::filesystem::path& path) {
    auto c = store::db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c.has_value()) << c.error().display();
    (void)store::db::configure(**c);
    return std::move(*c);
}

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
