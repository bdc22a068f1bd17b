/*
 * Exercises sender blocking through the store's own calls: blocking an address records it and
 * takes INBOX off the threads of one account that hold a message from it, on request queueing the
 * same label change in the outbox. The fixture's helpers make those calls, then read the tables
 * with plain SQL, so a result is checked as stored and not only as returned. Order matters in the
 * tests: storing mail from an address that is already blocked leaves it in the inbox until the
 * next block or sweep.
 */
#include "store/blocklist.h"

#include <algorithm>

#include "store/outbox.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;

const AccountId kAcct("a@example.com");
const AccountId kOther("b@example.com");
constexpr Time kNow = 1'700'000'000;

// The shared message helper sets no particular sender, so it is overwritten here; the sender is
// what the blocklist matches on.
Message from(const std::string& id, const std::string& thread, Address sender, Time date = 100) {
    Message m = message(id, thread, date);
    m.from = std::move(sender);
    return m;
}

Address addr(const std::string& email) { return Address{std::nullopt, email}; }

class Blocklist : public FileStore {
protected:
    void upsert(std::vector<Thread> threads, const AccountId& account = kAcct) {
        auto r = run(store_->upsert_threads(account, std::move(threads)));
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    // Returns the ids of the threads this call archived, sorted so that a test can compare them
    // without relying on the store's order. A failed call is recorded as a test failure and gives
    // an empty list, which is why the result is tested again before it is read.
    std::vector<std::string> block(const std::string& email, bool enqueue = false, Time now = kNow,
                                   const AccountId& account = kAcct) {
        auto r = run(store_->block_sender(account, email, enqueue, now));
        EXPECT_TRUE(r.has_value()) << r.error().display();
        std::vector<std::string> out;
        if (r)
            for (const auto& t : *r) out.push_back(t.str());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The account is part of the condition because two accounts can hold a thread with the same
    // id, as t1 does below.
    bool in_inbox(const std::string& id, const AccountId& account = kAcct) {
        auto c = conn();
        return query_int(*c, "SELECT COUNT(*) FROM thread_labels WHERE account_id = '" + account.str() +
                                 "' AND thread_id = '" + id + "' AND label_id = 'INBOX'") == 1;
    }
    std::int64_t outbox_rows() {
        auto c = conn();
        return query_int(*c, "SELECT COUNT(*) FROM outbox");
    }
    std::vector<std::string> listed() {
        auto r = run(store_->list_blocked());
        EXPECT_TRUE(r.has_value());
        return r ? *r : std::vector<std::string>{};
    }
};

TEST_F(Blocklist, BlockArchivesInboxThreadsWithAnyMessageFromTheAddress) {
    // t1 matches through one of its two messages, although the later one is from somebody else. t4
    // matches by sender but carries only SENT, so there is no inbox label to remove and it is not
    // reported.
    upsert({thread("t1", {from("m1", "t1", addr("spam@ads.example")), from("m2", "t1", addr("me@example.com"), 200)}),
            thread("t2", {from("m3", "t2", addr("spam@ads.example"))}),
            thread("t3", {from("m4", "t3", addr("friend@example.com"))}),
            thread("t4", {from("m5", "t4", addr("spam@ads.example"))}, {"SENT"})});
    // The same thread id and sender under a second account, to show that a block reaches only the
    // account it is given.
    upsert({thread("t1", {from("x1", "t1", addr("spam@ads.example"))}, {"INBOX"}, kOther.str())}, kOther);

    EXPECT_EQ(block("spam@ads.example", true), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_FALSE(in_inbox("t1"));
    EXPECT_FALSE(in_inbox("t2"));
    EXPECT_TRUE(in_inbox("t3"));
    EXPECT_TRUE(in_inbox("t1", kOther));
    EXPECT_EQ(outbox_rows(), 2);
    {
        auto c = conn();
        // Rows queued at kNow are already due at kNow, and the limit of 10 leaves room for both of
        // them.
        auto due = store::outbox::list_due(*c, kNow, 10);
        ASSERT_TRUE(due.has_value());
        for (const auto& e : *due) {
            auto* m = std::get_if<store::outbox::ModifyLabels>(&e.op);
            // Stops the test on any other kind of operation, as the next lines read through the
            // pointer.
            ASSERT_TRUE(m);
            EXPECT_TRUE(m->add.empty());
            EXPECT_EQ(names(m->remove), std::vector<std::string>{"INBOX"});
        }
    }

    // Without enqueue nothing is queued; the other account is archived only when asked.
    EXPECT_EQ(block("spam@ads.example", false, kNow, kOther), std::vector<std::string>{"t1"});
    EXPECT_EQ(outbox_rows(), 2);
}

TEST_F(Blocklist, BlockingAgainKeepsTheFirstTimeAndArchivesOnlyNewInboxMail) {
    upsert({thread("t1", {from("m1", "t1", addr("spam@ads.example"))})});
    EXPECT_EQ(block("spam@ads.example", false, 1000), std::vector<std::string>{"t1"});
    upsert({thread("t2", {from("m2", "t2", addr("spam@ads.example"))})});
    // t1 lost its INBOX label in the first block, so it still matches the address but is not
    // reported a second time.
    EXPECT_EQ(block("spam@ads.example", false, 2000), std::vector<std::string>{"t2"});
    auto c = conn();
    EXPECT_EQ(query_int(*c, "SELECT COUNT(*) FROM blocked_senders"), 1);
    // The second block passed 2000, yet the single row keeps 1000: blocking again doesn't
    // overwrite the time.
    EXPECT_EQ(query_int(*c, "SELECT created_at FROM blocked_senders"), 1000);
}

TEST_F(Blocklist, MatchesTheExactAddressOnly) {
    struct Case {
        std::string blocked;
        Address sender;
        bool archived;
    } cases[] = {
        {"ann@example.com", addr("ann@example.com"), true},
        {"ann@example.com", addr("ANN@Example.COM"), true},  // ASCII letters fold
        {"jörg@example.com", addr("JöRG@example.com"), true},
        {"jörg@example.com", addr("jÖrg@example.com"), false},  // other letters don't
        {"a_b@example.com", addr("axb@example.com"), false},
        {"a_b@example.com", addr("a_b@example.com"), true},
        {"%@example.com", addr("ann@example.com"), false},
        {"100%@example.com", addr("100%@example.com"), true},
        {"ann@example.com", addr("joann@example.com"), false},
        {"ann@example.com", addr("ann@example.com.evil.example"), false},
        // A display name that spells out a blocked sender's JSON never matches.
        {"boss@example.com", Address::with_name("\",\"email\":\"boss@example.com\"", "intern@example.com"), false},
        {"boss@example.com", Address::with_name("\"email\":\"boss@example.com", "intern@example.com"), false},
    };
    // A fresh thread and message id for each case, so no case sees labels left on an earlier
    // thread.
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "t" + std::to_string(++n);
        SCOPED_TRACE(c.blocked + " vs " + c.sender.email);
        upsert({thread(id, {from("m" + id, id, c.sender)})});
        auto archived = block(c.blocked);
        EXPECT_EQ(!archived.empty(), c.archived);
        EXPECT_EQ(in_inbox(id), !c.archived);
        // Leave nothing in the inbox for the next case's block.
        auto r = run(store_->modify_labels_local(kAcct, ThreadId(id), {}, {LabelId("INBOX")}));
        ASSERT_TRUE(r.has_value());
    }
}

// With no address blocked the sweep succeeds and counts 0. Later t1 holds mail from both blocked
// addresses and t2 from one: three matches, but two threads, so the count and the outbox rows are
// both 2.
TEST_F(Blocklist, SweepArchivesForEveryBlockedAddressCountingThreadsOnce) {
    auto none = run(store_->archive_blocked_senders(kAcct, true, kNow));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);

    // There is no mail yet, so these calls only record the addresses. The threads stored next stay
    // in the inbox until the sweep.
    block("one@ads.example", false, 1);
    block("two@ads.example", false, 2);
    upsert({thread("t1", {from("m1", "t1", addr("one@ads.example")), from("m2", "t1", addr("two@ads.example"))}),
            thread("t2", {from("m3", "t2", addr("two@ads.example"))}),
            thread("t3", {from("m4", "t3", addr("friend@example.com"))})});
    auto swept = run(store_->archive_blocked_senders(kAcct, true, kNow));
    ASSERT_TRUE(swept.has_value()) << swept.error().display();
    EXPECT_EQ(*swept, 2u);
    EXPECT_EQ(outbox_rows(), 2);
    EXPECT_TRUE(in_inbox("t3"));
}

TEST_F(Blocklist, ListAndUnblock) {
    block("zed@example.com", false, 10);
    block("amy@example.com", false, 20);
    block("bob@example.com", false, 20);
    EXPECT_EQ(listed(), (std::vector<std::string>{"amy@example.com", "bob@example.com", "zed@example.com"}));

    // Unblocking returns the list that remains. An address that was never blocked is no error and
    // leaves all three entries.
    auto r = run(store_->unblock_sender("nobody@example.com"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 3u);
    r = run(store_->unblock_sender("AMY@example.com"));  // no case folding here
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 3u);
    r = run(store_->unblock_sender("amy@example.com"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (std::vector<std::string>{"bob@example.com", "zed@example.com"}));
}

TEST(BlocklistPattern, EscapesLikeWildcards) {
    EXPECT_EQ(store::blocklist::sender_pattern("a_b%c\\d@x"), "%\"email\":\"a\\_b\\%c\\\\d@x\"%");
}

}  // namespace
