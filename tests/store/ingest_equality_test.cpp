// A generated mailbox written one thread per upsert, in batches, and written again
// over itself: the rows, the full-text rows and the ranked search results are the
// same every way, and search returns what the plain ranking query and get_thread give.

#include <sqlite3.h>

#include <random>
#include <set>

#include "store/messages.h"
#include "store/search.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
namespace fs = std::filesystem;

const AccountId kA("a@example.com");
const AccountId kB("b@example.com");

const std::vector<std::string> kWords = {
    "the",    "and",    "meeting", "budget", "review", "invoice", "Müller", "café",  "résumé", "quarterly",
    "report", "travel", "hotel",   "draft",  "lunch",  "server",  "backup", "audit", "offer",  "zebra",
    "alpha",  "alpine", "almond",  "also",   "plan",   "e-mail",  "notes",  "x.y",   "delta",  "omega"};

// Words drawn with a strong skew, so that some are everywhere and some are rare, and
// identical texts (equal ranks) turn up.
struct Mailbox {
    std::vector<Thread> a, b;

    Mailbox() {
        std::mt19937 rng(7);
        auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        auto word = [&] { return kWords[std::min(pick(kWords.size()), pick(kWords.size()))]; };
        auto text = [&](std::size_t n) {
            std::string s = "the";
            for (std::size_t i = 0; i < n; ++i) s += " " + word();
            return s;
        };
        std::vector<std::string> bodies;
        // Enough threads of account A that one upsert of them all is written in steps.
        for (int i = 0; i < 250; ++i) {
            const bool in_b = i % 8 == 7;
            const std::string id = "t" + std::to_string(i);
            std::vector<Message> ms;
            for (std::size_t k = 0, n = 2 + pick(4); k < n; ++k) {
                Message m = message(id + "m" + std::to_string(k), id, 1'000 + i * 10 + static_cast<Time>(k));
                m.subject = text(1 + pick(3));
                m.snippet = text(pick(4));
                if (!bodies.empty() && pick(6) == 0) {
                    m.body_text = bodies[pick(bodies.size())];  // the same text as another message
                } else if (pick(7) == 0) {
                    m.body_html = "<p>" + text(5) + "</p>";
                } else {
                    m.body_text = text(5 + pick(30));
                    bodies.push_back(*m.body_text);
                }
                if (pick(3) == 0) m.from = Address{std::nullopt, word() + "@example.org"};
                ms.push_back(std::move(m));
            }
            Thread t = thread(id, std::move(ms), {"INBOX"}, in_b ? kB.str() : kA.str());
            t.subject = t.messages.front().subject;
            (in_b ? b : a).push_back(std::move(t));
        }
    }
};

std::vector<std::string> queries() {
    std::vector<std::string> q(kWords.begin(), kWords.end());
    q.insert(q.end(), {"al", "meeting budget", "the and", "CAFÉ resume", "(zebra)", "x.y", "e-mail", "qu", "nothing"});
    return q;
}

// Every row of `sql`, each column as SQLite's text of it ("NULL" for NULL).
std::vector<std::vector<std::string>> dump(store::db::Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    std::vector<std::vector<std::string>> rows;
    if (!st) return rows;
    while (*st->step()) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(st->handle()); ++c) {
            auto p = sqlite3_column_text(st->handle(), c);
            row.push_back(p ? reinterpret_cast<const char*>(p) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Snapshot {
    std::vector<std::vector<std::string>> threads, labels, messages, fts;
    std::vector<std::vector<Thread>> results;
    bool operator==(const Snapshot&) const = default;
};

class IngestEquality : public ::testing::Test {
protected:
    // A fresh file store in its own directory.
    store::Store open(const std::string& name) {
        auto s = store::Store::open(dir_.path() / name / "ternik.db");
        EXPECT_TRUE(s.has_value()) << s.error().display();
        return std::move(*s);
    }

    static void write(const store::Store& s, const AccountId& account, const std::vector<Thread>& threads,
                      std::size_t per_upsert) {
        for (std::size_t i = 0; i < threads.size(); i += per_upsert) {
            std::vector<Thread> batch(threads.begin() + static_cast<std::ptrdiff_t>(i),
                                      threads.begin() + static_cast<std::ptrdiff_t>(std::min(i + per_upsert, threads.size())));
            auto r = run(s.upsert_threads(account, std::move(batch)));
            ASSERT_TRUE(r.has_value()) << r.error().display();
        }
    }

    void ingest(const store::Store& s, std::size_t per_upsert, const Mailbox& mb) {
        write(s, kA, mb.a, per_upsert);
        write(s, kB, mb.b, per_upsert);
    }

    // With the rowids, or without them (they move when rows are written again).
    static Snapshot snapshot(const store::Store& s, bool rowids) {
        auto lease = s.pool()->get();
        auto& c = **lease;
        EXPECT_TRUE(c.exec("INSERT INTO messages_fts(messages_fts) VALUES ('integrity-check')").has_value());
        const std::string rowid = rowids ? "rowid, " : "";
        Snapshot snap;
        snap.threads = dump(c, "SELECT * FROM threads ORDER BY account_id, id");
        snap.labels = dump(c, "SELECT * FROM thread_labels ORDER BY account_id, thread_id, label_id");
        snap.messages = dump(c, "SELECT " + rowid + "* FROM messages ORDER BY account_id, id");
        snap.fts = dump(c, "SELECT " + rowid + "* FROM messages_fts ORDER BY account_id, message_id");
        for (const auto& q : queries()) {
            for (const auto& account : {std::optional<AccountId>(), std::optional<AccountId>(kA)}) {
                auto r = run(s.search(q, account));
                EXPECT_TRUE(r.has_value()) << r.error().display();
                snap.results.push_back(r ? *r : std::vector<Thread>{});
            }
        }
        return snap;
    }

    // The search as the plain ranking query over the full-text rows, then get_thread
    // for each new (account, thread) pair.
    static std::vector<Thread> plain_search(store::db::Connection& c, const std::string& query,
                                            const std::optional<AccountId>& account) {
        std::string expr = store::search::match_expression(query);
        std::vector<Thread> out;
        if (expr.empty()) return out;
        auto st = c.prepare(std::string("SELECT account_id, thread_id FROM messages_fts WHERE messages_fts MATCH ?1 ") +
                            (account ? "AND account_id = ?2 " : "") +
                            "ORDER BY bm25(messages_fts, 8.0, 4.0, 1.0, 2.0) ASC LIMIT 500");
        EXPECT_TRUE(st.has_value());
        (void)st->bind_text(1, expr);
        if (account) (void)st->bind_text(2, account->str());
        std::set<std::pair<std::string, std::string>> seen;
        while (*st->step() && out.size() < 100) {
            std::pair<std::string, std::string> key{*st->text(0), *st->text(1)};
            if (!seen.insert(key).second) continue;
            auto t = store::messages::get_thread(c, AccountId(key.first), ThreadId(key.second));
            EXPECT_TRUE(t.has_value());
            if (t && *t) out.push_back(std::move(**t));
        }
        return out;
    }

    test_support::TempDir dir_;
};

TEST_F(IngestEquality, RowsAndRankedResultsAreTheSamePerThreadBatchedAndAfterWritingAgain) {
    const Mailbox mb;
    ASSERT_GT(mb.a.size(), 200u);
    auto per_thread = open("per_thread");
    auto batched = open("batched");
    auto whole = open("whole");
    ingest(per_thread, 1, mb);
    ingest(batched, 25, mb);
    ingest(whole, mb.a.size(), mb);

    const Snapshot reference = snapshot(per_thread, true);
    EXPECT_EQ(snapshot(batched, true), reference);
    EXPECT_EQ(snapshot(whole, true), reference);
    EXPECT_EQ(reference.fts.size(), reference.messages.size());

    // Search gives what the plain query gives, the caps included: the common word hits
    // more than 500 messages of more than 100 threads.
    {
        auto lease = batched.pool()->get();
        std::size_t i = 0;
        for (const auto& q : queries()) {
            for (const auto& account : {std::optional<AccountId>(), std::optional<AccountId>(kA)}) {
                SCOPED_TRACE(q + (account ? " in one account" : ""));
                EXPECT_EQ(reference.results[i++], plain_search(**lease, q, account));
            }
        }
        EXPECT_GT(query_int(**lease, "SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH 'the'"), 500);
        EXPECT_EQ(reference.results.front().size(), 100u);
    }

    // Written again over itself, as a sync that brings every thread again, this time
    // without the bodies it already has: nothing changes but the rowids.
    Mailbox again;
    for (auto* list : {&again.a, &again.b})
        for (auto& t : *list)
            for (auto& m : t.messages) {
                m.body_text.reset();
                m.body_html.reset();
            }
    ingest(batched, 40, again);
    ingest(whole, again.a.size(), again);
    ingest(per_thread, 1, mb);
    Snapshot after = snapshot(batched, false);
    EXPECT_EQ(after, snapshot(per_thread, false));
    EXPECT_EQ(snapshot(whole, false), after);
    Snapshot before = reference;
    for (auto* rows : {&before.messages, &before.fts})
        for (auto& row : *rows) row.erase(row.begin());
    EXPECT_EQ(after, before);
}

// With the mail of one account only, a search in that account needs no filter: it gives
// what the plain query with the filter gives, and what a search of every account gives.
TEST_F(IngestEquality, ASearchInTheOnlyAccountGivesWhatTheFilteredQueryGives) {
    const Mailbox mb;
    auto s = open("one_account");
    write(s, kA, mb.a, 50);
    auto lease = s.pool()->get();
    for (const auto& q : queries()) {
        SCOPED_TRACE(q);
        auto in_a = run(s.search(q, kA));
        ASSERT_TRUE(in_a.has_value()) << in_a.error().display();
        EXPECT_EQ(*in_a, plain_search(**lease, q, kA));
        EXPECT_EQ(*in_a, *run(s.search(q, std::nullopt)));
        // An account without mail finds nothing.
        EXPECT_TRUE(run(s.search(q, kB))->empty());
    }
}

}  // namespace
