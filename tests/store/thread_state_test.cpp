/*
 * Checks how hiding a thread, waking it and clearing its hidden state keep three things in step:
 * the thread's INBOX label, its row in thread_state and the label changes queued in the outbox.
 * Each test starts from four threads in the inbox of one account, acts through the store with a
 * fixed time, then reads the labels through the store and the rows by SQL. The enqueue flag
 * decides whether an operation also leaves a row in the outbox, so several tests pass false to
 * keep their setup out of the queue.
 */
#include "store/thread_state.h"

#include <algorithm>

#include "store/outbox.h"
#include "support/store_fixture.h"

namespace {

using namespace store_test;
using store::outbox::ModifyLabels;

const AccountId kAcct("a@example.com");
// Passed in place of the clock, so due times can be tested to the second. The SQL checks below
// spell it out as 1700000000.
constexpr Time kNow = 1'700'000'000;

class ThreadStates : public FileStore {
protected:
    void SetUp() override {
        FileStore::SetUp();
        std::vector<Thread> threads;
        // Thread and message labels default to INBOX alone, so an UNREAD seen later was added by
        // the operation under test.
        for (const char* id : {"t1", "t2", "t3", "t4"})
            threads.push_back(thread(id, {message(std::string("m") + id, id, 100)}));
        ASSERT_TRUE(run(store_->upsert_threads(kAcct, std::move(threads))).has_value());
    }

    std::vector<std::string> labels_of(const std::string& id) {
        auto t = run(store_->get_thread(kAcct, ThreadId(id)));
        EXPECT_TRUE(t.has_value() && t->has_value());
        return t && *t ? names((*t)->label_ids) : std::vector<std::string>{};
    }
    // Reads the queue without using it up, so a test can call it again and compare sizes.
    // Operations other than label changes are passed over.
    std::vector<ModifyLabels> queued() {
        auto c = conn();
        // The time given is far beyond kNow, so that rows queued at any time used here count as
        // due.
        auto due = store::outbox::list_due(*c, INT64_MAX / 2, 100);
        EXPECT_TRUE(due.has_value());
        std::vector<ModifyLabels> out;
        for (const auto& e : *due)
            if (auto* m = std::get_if<ModifyLabels>(&e.op)) out.push_back(*m);
        return out;
    }
    std::int64_t sql_int(const std::string& sql) {
        auto c = conn();
        return query_int(*c, sql);
    }
    void sql(const std::string& text) {
        auto c = conn();
        ASSERT_TRUE(c->exec(text).has_value()) << text;
    }
    void hide(const std::string& id, HideKind kind, std::optional<Time> until, bool enqueue, Time now = kNow) {
        auto r = run(store_->hide_thread(kAcct, ThreadId(id), kind, until, enqueue, now));
        ASSERT_TRUE(r.has_value()) << r.error().display();
    }
    static std::vector<std::string> ids(const std::vector<ThreadId>& list) {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(t.str());
        // Sorted so that the checks do not depend on the order in which the store returns threads.
        std::sort(out.begin(), out.end());
        return out;
    }
};

bool has(const std::vector<std::string>& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

TEST_F(ThreadStates, DismissRemovesInboxRecordsTheStateAndQueuesOnlyWhenAsked) {
    hide("t1", HideKind::Dismissed, std::nullopt, true);
    EXPECT_FALSE(has(labels_of("t1"), "INBOX"));
    // A dismissal has no wake time, and hidden_at is the time passed in, here kNow.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM thread_state WHERE thread_id = 't1' AND kind = 'dismissed' AND "
                      "snooze_until IS NULL AND hidden_at = 1700000000"),
              1);
    auto q = queued();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].thread_id.str(), "t1");
    EXPECT_TRUE(q[0].add.empty());
    EXPECT_EQ(names(q[0].remove), std::vector<std::string>{"INBOX"});

    // The same change without enqueue still takes the label off locally, while the queue stays at
    // the one row of t1.
    hide("t2", HideKind::Dismissed, std::nullopt, false);
    EXPECT_FALSE(has(labels_of("t2"), "INBOX"));
    EXPECT_EQ(queued().size(), 1u);
}

// The second hide replaces the whole row: the kind, the wake time (kNow + 3600 becomes NULL) and
// hidden_at (kNow + 5, so 1700000005).
TEST_F(ThreadStates, HidingTwiceKeepsOneRowWithTheSecondCall) {
    hide("t1", HideKind::Snoozed, kNow + 3600, false, kNow);
    hide("t1", HideKind::Actioned, std::nullopt, false, kNow + 5);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM thread_state"), 1);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM thread_state WHERE kind = 'actioned' AND snooze_until IS NULL AND "
                      "hidden_at = 1700000005"),
              1);
    auto states = run(store_->load_thread_states());
    ASSERT_TRUE(states.has_value());
    ASSERT_EQ(states->size(), 1u);
    // Each state is a tuple with the thread id at index 1 and the state itself at index 2.
    EXPECT_EQ(std::get<2>((*states)[0]).kind, HideKind::Actioned);
}

// The bound is inclusive. At kNow the snoozes for kNow - 60 and kNow wake, while the one for kNow
// + 1 waits for the next call.
TEST_F(ThreadStates, WakeTakesSnoozesDueAtNowAndNothingLater) {
    hide("t1", HideKind::Snoozed, kNow - 60, false);
    hide("t2", HideKind::Snoozed, kNow, false);
    hide("t3", HideKind::Snoozed, kNow + 1, false);
    hide("t4", HideKind::Snoozed, std::nullopt, false);  // never wakes by itself

    auto woken = run(store_->wake_due_snoozes(true, kNow));
    ASSERT_TRUE(woken.has_value()) << woken.error().display();
    EXPECT_EQ(ids(*woken), (std::vector<std::string>{"t1", "t2"}));
    for (const char* id : {"t1", "t2"}) {
        SCOPED_TRACE(id);
        auto l = labels_of(id);
        EXPECT_TRUE(has(l, "INBOX"));
        EXPECT_TRUE(has(l, "UNREAD"));
    }
    EXPECT_FALSE(has(labels_of("t3"), "INBOX"));
    // The rows of t3 and t4 are left: waking removes the row of each thread it wakes.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM thread_state"), 2);
    auto q = queued();
    ASSERT_EQ(q.size(), 2u);
    for (const auto& m : q) {
        EXPECT_EQ(names(m.add), (std::vector<std::string>{"INBOX", "UNREAD"}));
        EXPECT_TRUE(m.remove.empty());
    }

    // One second later t3 falls due. Without enqueue the queue keeps just the two rows of the
    // first wake.
    auto later = run(store_->wake_due_snoozes(false, kNow + 1));
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(ids(*later), std::vector<std::string>{"t3"});
    EXPECT_EQ(queued().size(), 2u);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM thread_state WHERE thread_id = 't4'"), 1);
}

// Clearing goes by the INBOX label and not by kind or time: t2 is cleared an hour before its
// snooze ends, while t3, which got no new mail, keeps its row.
TEST_F(ThreadStates, ClearWokenDropsEveryKindBackInTheInbox) {
    hide("t1", HideKind::Dismissed, std::nullopt, false);
    hide("t2", HideKind::Snoozed, kNow + 3600, false);
    hide("t3", HideKind::Actioned, std::nullopt, false);
    // A sync brings new mail into t1 and t2.
    ASSERT_TRUE(run(store_->upsert_threads(kAcct, {thread("t1", {message("m1", "t1", 100), message("n1", "t1", 200)}),
                                                   thread("t2", {message("m2", "t2", 100)})}))
                    .has_value());
    auto cleared = run(store_->clear_woken());
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(ids(*cleared), (std::vector<std::string>{"t1", "t2"}));
    auto states = run(store_->load_thread_states());
    ASSERT_TRUE(states.has_value());
    ASSERT_EQ(states->size(), 1u);
    EXPECT_EQ(std::get<1>((*states)[0]).str(), "t3");
    // The hides passed false, so a row here could only come from the sync or from clearing, and
    // neither may queue one.
    EXPECT_TRUE(queued().empty());
}

TEST_F(ThreadStates, UnknownKindIsNotListedNeverWakesButIsCleared) {
    // Written by SQL because the store's API takes a HideKind, which has no such value. The wake
    // time of 1 is long past, so only the unknown kind keeps the row from waking. The label is
    // untouched, which is why clear_woken finds the thread in the inbox.
    sql("INSERT INTO thread_state (account_id, thread_id, kind, snooze_until, hidden_at) VALUES "
        "('a@example.com', 't1', 'later', 1, 1)");
    auto states = run(store_->load_thread_states());
    ASSERT_TRUE(states.has_value());
    EXPECT_TRUE(states->empty());
    auto woken = run(store_->wake_due_snoozes(false, kNow));
    ASSERT_TRUE(woken.has_value());
    EXPECT_TRUE(woken->empty());
    auto cleared = run(store_->clear_woken());  // t1 still carries INBOX
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(ids(*cleared), std::vector<std::string>{"t1"});
}

TEST_F(ThreadStates, UnhideWithoutStateStillAddsInboxAndQueues) {
    hide("t1", HideKind::Dismissed, std::nullopt, false);
    ASSERT_TRUE(run(store_->unhide_thread(kAcct, ThreadId("t1"), true, kNow)).has_value());
    EXPECT_TRUE(has(labels_of("t1"), "INBOX"));
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM thread_state"), 0);

    // t2 was never hidden and still has INBOX, yet the unhide succeeds and queues its change. The
    // earlier hide queued nothing, so the two rows are one from each unhide.
    ASSERT_TRUE(run(store_->unhide_thread(kAcct, ThreadId("t2"), true, kNow)).has_value());
    auto q = queued();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(names(q[1].add), std::vector<std::string>{"INBOX"});
    EXPECT_TRUE(q[1].remove.empty());
}

}  // namespace
