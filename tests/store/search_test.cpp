#include "store/search.h"

#include <sqlite3.h>

#include <map>
#include <random>

#include "support/store_fixture.h"

namespace {

using namespace store_test;
using store::Store;

const AccountId kAcct("a@example.com");

TEST(SearchExpression, TokenisesIntoRequiredPrefixPhrases) {
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"  \t\n ", ""},
        {"-", ""},
        {"()", ""},
        {"\"*^:", ""},
        {"invoice", "\"invoice\"*"},
        {"e-mail", "\"email\"*"},
        {"(draft)", "\"draft\"*"},
        {"quarterly  report", "\"quarterly\"* \"report\"*"},
        {"from:ann", "\"fromann\"*"},
        {"x.y", "\"x.y\"*"},
        {"Müller\u00a0café", "\"Müller\"* \"café\"*"},  // no-break space separates too
        {"a\u3000b", "\"a\"* \"b\"*"},
        {"- ann -", "\"ann\"*"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        EXPECT_EQ(store::search::match_expression(k.query), k.expected);
    }
    // A NUL byte is dropped: the expression goes to FTS5 as a C string.
    const std::pair<std::string, std::string> nul_cases[] = {
        {std::string("inv\0oice", 8), "\"invoice\"*"},
        {std::string("\0", 1), ""},
        {std::string("a \0 b", 5), "\"a\"* \"b\"*"},
    };
    for (const auto& [query, expected] : nul_cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(store::search::match_expression(query), expected);
    }
}

class Search : public MemStore {
protected:
    std::vector<std::string> found(const std::string& query, std::optional<AccountId> account = std::nullopt) {
        auto r = run(store_->search(query, std::move(account)));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        std::vector<std::string> ids;
        if (r)
            for (const auto& t : *r) ids.push_back(t.account_id.str() + "/" + t.id.str());
        return ids;
    }
    static Message with(const std::string& id, const std::string& thread_id, const std::string& subject,
                        const std::string& body) {
        Message m = message(id, thread_id, 1, body);
        m.subject = subject;
        m.snippet = "";
        m.from = Address{std::nullopt, "x@y.z"};
        return m;
    }
    // `n` threads of one message each, all about an offer.
    void upsert_offers(int n) {
        std::vector<Thread> threads;
        for (int i = 0; i < n; ++i) {
            std::string id = "t" + std::to_string(i);
            threads.push_back(thread(id, {with("m" + std::to_string(i), id, "Offer", "special offer inside")}));
        }
        upsert(threads);
    }
};

TEST_F(Search, MatchesWordsPrefixesAccentsAndCaseAndFoldsToThreads) {
    upsert({thread("t1", {with("m1", "t1", "Quarterly report", "numbers for the café"),
                          with("m2", "t1", "Re: Quarterly report", "more numbers"),
                          with("m3", "t1", "Re: Quarterly report", "final numbers")}),
            thread("t2", {with("m4", "t2", "Lunch", "at the CAFE on Müllerstraße")})});
    EXPECT_EQ(found("numbers"), (std::vector<std::string>{"a@example.com/t1"}));
    EXPECT_EQ(found("quart rep"), (std::vector<std::string>{"a@example.com/t1"}));
    EXPECT_EQ(found(std::string("numb\0ers", 8)), (std::vector<std::string>{"a@example.com/t1"}));
    EXPECT_EQ(found("QUARTERLY lunch"), (std::vector<std::string>{}));
    EXPECT_EQ(found("mullerstraße"), (std::vector<std::string>{"a@example.com/t2"}));
    auto both = found("Café");
    EXPECT_EQ(both.size(), 2u);
    auto r = run(store_->search("numbers", std::nullopt));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].messages.size(), 3u);  // whole threads, messages included
}

// A result thread holds its messages oldest first, ties by id, as a read of the one
// thread gives them, whatever order they were written in.
TEST_F(Search, AResultThreadHoldsItsMessagesInTheOrderOfAThreadRead) {
    auto at = [&](const std::string& id, Time date) {
        Message m = with(id, "t1", "Harvest", "apples " + id);
        m.date = date;
        return m;
    };
    upsert({thread("t1", {at("m9", 30), at("m2", 10), at("m5", 20), at("m3", 20), at("m1", 40)})});
    auto read = run(store_->get_thread(kAcct, ThreadId("t1")));
    ASSERT_TRUE(read.has_value() && read->has_value());
    auto r = run(store_->search("apples", std::nullopt));
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 1u);
    std::vector<std::string> got, want;
    for (const auto& m : (*r)[0].messages) got.push_back(m.id.str());
    for (const auto& m : (**read).messages) want.push_back(m.id.str());
    EXPECT_EQ(want, (std::vector<std::string>{"m2", "m3", "m5", "m9", "m1"}));
    EXPECT_EQ(got, want);
}

TEST_F(Search, ASubjectHitOutranksAHitElsewhere) {
    upsert({thread("body", {with("m1", "body", "Weekly notes", "budget")}),
            thread("subj", {with("m2", "subj", "budget", "Weekly notes")})});
    EXPECT_EQ(found("budget"), (std::vector<std::string>{"a@example.com/subj", "a@example.com/body"}));
}

TEST_F(Search, AccountFilterKeepsOtherAccountsOut) {
    upsert({thread("t1", {with("m1", "t1", "Shared id", "pineapple")})});
    upsert({thread("t1", {with("m1", "t1", "Shared id", "pineapple")}, {"INBOX"}, "b@x")}, AccountId("b@x"));
    auto all = found("pineapple");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a@example.com/t1", "b@x/t1"}));
    EXPECT_EQ(found("pineapple", AccountId("b@x")), (std::vector<std::string>{"b@x/t1"}));
}

TEST_F(Search, ReturnsAtMostAHundredThreads) {
    upsert_offers(130);
    EXPECT_EQ(found("offer").size(), 100u);
}

// A message whose thread row is gone (written with foreign keys off) gives no result
// of its own, and the next hits fill its place: still a hundred threads. A few gone, or
// so many that the first hits read do not hold a hundred threads that are still there.
TEST_F(Search, HitsWithoutTheirThreadRowsLeaveTheHundredFull) {
    upsert_offers(200);
    const auto before = found("offer");
    ASSERT_EQ(before.size(), 100u);
    for (std::size_t gone_count : {1u, 40u}) {
        SCOPED_TRACE(gone_count);
        std::vector<std::string> kept = before;
        // Every other thread from the fourth on, so the gaps are spread over the ranks.
        for (std::size_t k = 0; k < gone_count; ++k) {
            const std::string& key = before[3 + 2 * k];
            sql("PRAGMA foreign_keys = OFF; DELETE FROM threads WHERE id = '" + key.substr(key.find('/') + 1) +
                "'; PRAGMA foreign_keys = ON");
            kept.erase(std::find(kept.begin(), kept.end(), key));
        }
        auto after = found("offer");
        EXPECT_EQ(after.size(), 100u);
        for (std::size_t k = 0; k < gone_count; ++k) EXPECT_EQ(std::count(after.begin(), after.end(), before[3 + 2 * k]), 0);
        after.resize(kept.size());
        EXPECT_EQ(after, kept);
    }
}

// The hits are ranked as bm25 ranks them, ties in the order the rows were written, with
// and without the account filter: more hits than are ranked, in rows of many lengths
// with the words in every column and in any number, some of them alike.
TEST_F(Search, RanksTheHitsAsBm25Does) {
    std::mt19937 rng(11);
    const char* words[] = {"alpha", "alps", "beta", "gamma", "delta"};
    std::map<std::string, std::vector<Thread>> by_account;
    for (int i = 0; i < 1500; ++i) {
        auto some = [&](int most) {
            std::string out;
            const int n = std::uniform_int_distribution<int>(0, most)(rng);
            for (int k = 0; k < n; ++k) {
                const int w = std::uniform_int_distribution<int>(0, 11)(rng);
                out += w < 5 ? words[w] : "w" + std::to_string(w + k % 3);
                out += ' ';
            }
            return out;
        };
        const std::string id = "t" + std::to_string(i);
        Message m = with("m" + std::to_string(i), id, some(4), i % 7 == 0 ? "alpha beta" : some(i % 3 ? 40 : 400));
        m.snippet = some(6);
        const std::string account = i % 3 ? "a@example.com" : "b@x";
        by_account[account].push_back(thread(id, {m}, {"INBOX"}, account));
    }
    for (auto& [account, threads] : by_account) upsert(threads, AccountId(account));

    auto bm25_order = [&](const std::string& query, const std::optional<AccountId>& account) {
        auto lease = store_->pool()->get();
        EXPECT_TRUE(lease.has_value());
        auto st = (*lease)->prepare(
            "SELECT m.account_id || '/' || m.thread_id FROM messages_fts AS f CROSS JOIN messages AS m ON m.rowid = "
            "f.rowid WHERE messages_fts MATCH ?1 AND (?2 IS NULL OR m.account_id = ?2) ORDER BY "
            "bm25(messages_fts, 8.0, 4.0, 1.0, 2.0), f.rowid LIMIT 500");
        EXPECT_TRUE(st.has_value());
        (void)st->bind_text(1, store::search::match_expression(query));
        if (account) (void)st->bind_text(2, account->str());
        std::vector<std::string> out;
        (void)st->for_each_row([&](const store::db::Statement& row) -> core::Result<void> {
            std::string key = *row.text(0);
            if (out.size() < 100 && std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
            return {};
        });
        return out;
    };
    for (const char* q : {"alpha", "al", "alpha beta", "gamma delta", "w7"}) {
        for (const auto& account : {std::optional<AccountId>(), std::optional<AccountId>(AccountId("a@example.com"))}) {
            SCOPED_TRACE(std::string(q) + (account ? " in one account" : ""));
            const auto want = bm25_order(q, account);
            EXPECT_EQ(want.size(), 100u);
            EXPECT_EQ(found(q, account), want);
        }
    }
}

// Of the searches as typed, only the one asked for last is wanted: those asked before it
// end early, whether they have started or not, and the connection serves the next
// search whole.
TEST_F(Search, ASearchGivesWayToTheOneAskedForAfterIt) {
    upsert_offers(130);
    const std::string gone = store::search::superseded().display();
    auto first = store_->search_as_typed("offer", std::nullopt);
    auto second = store_->search_as_typed("offer", std::nullopt);
    auto dropped = store_->search_as_typed("special", std::nullopt);
    store_->drop_typed_searches();
    auto last = store_->search_as_typed("inside", std::nullopt);
    // A search of another kind goes its own way.
    auto other = store_->search("offer", std::nullopt);
    for (auto* a : {&first, &second, &dropped}) {
        auto r = run(std::move(*a));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), gone);
    }
    auto r = run(std::move(last));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->size(), 100u);
    r = run(std::move(other));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->size(), 100u);

    auto lease = store_->pool()->get();
    ASSERT_TRUE(lease.has_value());
    // Wanted when it starts, superseded at the first question while its statements run.
    int asked = 0;
    auto stopped = store::search::search(**lease, std::nullopt, "offer", [&] { return ++asked > 1; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().display(), gone);
    EXPECT_GE(asked, 3);  // before, during and after
    asked = 0;
    auto whole = store::search::search(**lease, std::nullopt, "offer", [&] { return ++asked < 0; });
    ASSERT_TRUE(whole.has_value()) << whole.error().display();
    EXPECT_EQ(whole->size(), 100u);
}

TEST(SearchWithoutSql, ABlankQueryNeverTouchesTheDatabase) {
    // A database without the full-text table: any SQL the search ran would fail.
    auto conn = store::db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.has_value());
    for (const char* q : {"", "   ", "-", "( )", "\"\""}) {
        SCOPED_TRACE(q);
        auto r = store::search::search(**conn, std::nullopt, q);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_TRUE(r->empty());
    }
    auto r = store::search::search(**conn, std::nullopt, "word");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Database);
}

}  // namespace
