/*
 * Runs provider sync passes against a real store in a temporary directory, with a fake mail
 * provider that is handed its answers beforehand. A test queues a result in sync_results, runs the
 * pass and reads threads, cursor and hidden states back from the store. Several tests run two
 * passes, because the second depends on what the first left behind: the cursor, queued outbox
 * changes or thread states. The failure cases break the database itself with SQL triggers or
 * dropped tables, which shows which writes commit together and which errors end the pass.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/sync.h"
#include "support/app_fixture.h"
#include "support/fake_mail.h"
#include "support/temp_dir.h"

namespace {

using core::types::AccountId;
using core::types::LabelId;
using core::types::Thread;
using core::types::ThreadId;
using platform::runtime::block_on;

const AccountId kAccount("me@example.org");

// The message copies the thread's subject, date and labels, so both levels agree, and it has to be
// built after the loop has filled t.label_ids. mail("1", {"INBOX"}) gives thread "1" with the
// single message "11".
Thread mail(const std::string& id, std::vector<std::string> labels, std::int64_t date = 1'700'000'000) {
    Thread t;
    t.account_id = kAccount;
    t.id = ThreadId(id);
    t.subject = "subject " + id;
    t.message_count = 1;
    t.last_message_date = date;
    for (auto& l : labels) t.label_ids.emplace_back(l);
    core::types::Message m;
    m.id = core::types::MessageId(id + "1");
    m.thread_id = t.id;
    m.from = {std::nullopt, "friend@example.org"};
    m.subject = t.subject;
    m.date = date;
    m.label_ids = t.label_ids;
    t.messages.push_back(m);
    return t;
}

// An absent cursor is passed on as absent, which the pass must tell apart from a new one: it then
// keeps the stored cursor.
provider::MailSyncResult result(std::vector<Thread> threads, std::vector<std::string> removed,
                                std::optional<std::string> cursor) {
    provider::MailSyncResult r;
    r.threads = std::move(threads);
    for (auto& id : removed) r.removed.emplace_back(id);
    r.cursor = std::move(cursor);
    return r;
}

// dir stands before store because members are initialised in declaration order and store opens its
// file below dir.path(). gtest builds a new fixture for each test, so tests share no database.
struct SyncFixture : ::testing::Test {
    test_support::TempDir dir;
    store::Store store = store::Store::open(dir.path() / "ternik.db").value();
    std::shared_ptr<app_test::FakeMail> fake = std::make_shared<app_test::FakeMail>();
    // The clock stands still, so no state in a test changes merely because time went by.
    std::function<std::int64_t()> clock = [] { return std::int64_t{1'800'000'000}; };

    // Hands the Result back unopened so that a test can assert on a failure, while cursor() and
    // inbox() unwrap theirs and expect the store to answer.
    core::Result<void> pass() { return block_on(app::run_provider_sync(store, fake, kAccount, clock)); }
    std::optional<std::string> cursor() { return block_on(store.get_sync_cursor(kAccount)).value(); }
    std::vector<Thread> inbox() { return block_on(store.list_threads(kAccount, LabelId("INBOX"))).value(); }
};

TEST_F(SyncFixture, AFirstSyncSendsNoCursorAndStoresTheOneThatComesBack) {
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:100"));
    ASSERT_TRUE(pass());
    // The fake logs a pass as "sync " followed by the cursor it was given, with "-" for none.
    EXPECT_EQ(fake->calls, std::vector<std::string>{"sync -"});
    EXPECT_EQ(cursor(), "7:100");
    EXPECT_EQ(inbox().size(), 1u);

    // Next time the stored cursor goes to the provider; no new cursor keeps the old.
    fake->sync_results.push_back(result({}, {"1"}, std::nullopt));
    ASSERT_TRUE(pass());
    EXPECT_EQ(fake->calls.back(), "sync 7:100");
    EXPECT_EQ(cursor(), "7:100");
    EXPECT_TRUE(inbox().empty());
}

TEST_F(SyncFixture, AFailedProviderSyncWritesNothing) {
    fake->sync_results.push_back(core::AppError::network("connection reset"));
    auto r = pass();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Network);
    // With no cursor stored, the next pass asks from the beginning again and misses nothing that
    // the failed one should have brought.
    EXPECT_FALSE(cursor().has_value());
}

TEST_F(SyncFixture, AQueuedChangeSurvivesTheServersOlderLabels) {
    fake->sync_results.push_back(result({mail("1", {"INBOX"}), mail("2", {"INBOX"})}, {}, "7:1"));
    ASSERT_TRUE(pass());
    // The user archived thread 1; the change is still waiting in the outbox.
    ASSERT_TRUE(block_on(store.modify_labels_local(kAccount, ThreadId("1"), {}, {LabelId("INBOX")})));
    // The local label change alone would be lost under the server's copy. The queued op is what
    // the pass applies again on top of the fetched thread, so INBOX comes off once more.
    store::outbox::OutboxOp op = store::outbox::ModifyLabels{ThreadId("1"), {}, {LabelId("INBOX")}};
    ASSERT_TRUE(block_on(store.enqueue_outbox(kAccount, op, 1'800'000'000)));
    // The server has not seen it yet and sends thread 1 with INBOX again.
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:2"));
    ASSERT_TRUE(pass());
    auto ids = inbox();
    // Thread 2 is not in the second answer and still stays: being absent from a result does not
    // remove a thread, being in its removed list does.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].id, ThreadId("2"));
}

TEST_F(SyncFixture, AThreadBackInTheInboxLosesItsHiddenState) {
    fake->sync_results.push_back(result({mail("1", {})}, {}, "7:1"));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(block_on(store.hide_thread(kAccount, ThreadId("1"), core::types::HideKind::Snoozed,
                                           1'900'000'000, false, 1'800'000'000)));
    // The snooze was set with 1'900'000'000, which the clock has not reached, so it is the return
    // of INBOX that clears the state.
    fake->sync_results.push_back(result({mail("1", {"INBOX"}, 1'700'000'100)}, {}, "7:2"));
    ASSERT_TRUE(pass());
    EXPECT_TRUE(block_on(store.load_thread_states()).value().empty());
}

TEST_F(SyncFixture, AStepThatFailsEndsThePassOnlyWhereItMust) {
    // Each case breaks one step of the store and runs a pass that fetched thread 2,
    // removed thread 1 and brought a new cursor.
    struct Case {
        const char* what;
        const char* breakage;
        bool ok;
        bool thread_written;
        bool cursor_saved;
    };
    // The columns show the order of the steps. When the delete fails, thread 2 is already stored,
    // so the thread write commits before it; when the cursor write fails, the thread stays and the
    // cursor remains 7:1. The sweep and the clearing of woken threads may fail without failing the
    // pass.
    const std::vector<Case> cases{
        {"thread write", "CREATE TRIGGER f BEFORE INSERT ON threads BEGIN SELECT RAISE(ABORT, 'full'); END", false,
         false, false},
        {"thread delete", "CREATE TRIGGER f BEFORE DELETE ON threads BEGIN SELECT RAISE(ABORT, 'full'); END", false,
         true, false},
        {"blocked-sender sweep", "DROP TABLE blocked_senders", true, true, true},
        {"cursor write", "CREATE TRIGGER f BEFORE INSERT ON sync_state BEGIN SELECT RAISE(ABORT, 'full'); END",
         false, true, false},
        // The copies and the changes put back on top commit together or not at all.
        {"outbox re-application", "DROP TABLE outbox", false, false, false},
        {"clearing woken threads",
         "CREATE TRIGGER f BEFORE DELETE ON thread_state BEGIN SELECT RAISE(ABORT, 'full'); END", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One store per case, since a trigger or a dropped table would last into the next case,
        // and several triggers share the name f.
        test_support::TempDir own;
        store::Store db = store::Store::open(own.path() / "ternik.db").value();
        auto provider = std::make_shared<app_test::FakeMail>();
        provider->sync_results.push_back(result({mail("1", {"INBOX"}), mail("3", {"INBOX"})}, {}, "7:1"));
        ASSERT_TRUE(block_on(app::run_provider_sync(db, provider, kAccount, clock)));
        // Thread 3 is snoozed but still in the inbox: clearing woken states has work.
        ASSERT_TRUE(block_on(db.hide_thread(kAccount, ThreadId("3"), core::types::HideKind::Snoozed, 1'900'000'000,
                                            false, 1'800'000'000)));
        std::string sql = c.breakage;
        // The breakage comes after the first pass and the snooze, which need the same tables
        // intact.
        ASSERT_TRUE(block_on(db.with_conn([sql](store::db::Connection& conn) { return conn.exec(sql); })));

        provider->sync_results.push_back(result({mail("2", {"INBOX"})}, {"1"}, "7:2"));
        auto r = block_on(app::run_provider_sync(db, provider, kAccount, clock));
        EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().display());
        auto all = block_on(db.list_threads(kAccount, std::nullopt)).value();
        const bool written = std::any_of(all.begin(), all.end(), [](const Thread& t) { return t.id == ThreadId("2"); });
        EXPECT_EQ(written, c.thread_written);
        // A pass that failed before the cursor is repeated from the old one.
        EXPECT_EQ(block_on(db.get_sync_cursor(kAccount)).value(), c.cursor_saved ? "7:2" : "7:1");
    }
}

TEST_F(SyncFixture, AnEmptyRemovedListMakesNoDeleteCall) {
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:1"));
    ASSERT_TRUE(pass());
    // A delete would hit the trigger; a pass with nothing removed must not try one.
    ASSERT_TRUE(block_on(store.with_conn([](store::db::Connection& conn) {
        return conn.exec("CREATE TRIGGER f BEFORE DELETE ON threads BEGIN SELECT RAISE(ABORT, 'no'); END");
    })));
    fake->sync_results.push_back(result({}, {}, "7:2"));
    ASSERT_TRUE(pass());
    // The new cursor proves that the pass ran to its end, so the thread is not still there just
    // because the pass stopped early.
    EXPECT_EQ(cursor(), "7:2");
    EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(SyncFixture, ConnectingClearsTheSampleAndStoresTheLabelsEvenWhenTheyFail) {
    ASSERT_TRUE(block_on(store.seed_sample_if_empty()));
    fake->labels = std::vector<core::types::Label>{{LabelId("Work"), "Work", core::types::LabelKind::User}};
    fake->sync_results.push_back(result({mail("1", {"INBOX"})}, {}, "7:1"));
    core::types::Account account{kAccount, kAccount.str(), "Me"};
    ASSERT_TRUE(block_on(app::first_sync(store, fake, kAccount, account, clock)));
    // INBOX is listed across accounts, so a single sample thread left over would push the count
    // above one.
    auto all = block_on(store.list_threads(std::nullopt, LabelId("INBOX"))).value();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].account_id, kAccount);
    auto labels = block_on(store.list_labels(kAccount)).value();
    std::vector<std::string> names;
    for (auto& l : labels) names.push_back(l.id.str());
    EXPECT_NE(std::find(names.begin(), names.end(), "Work"), names.end());
    // OUTBOX is not in the fake's answer, so it comes from the app's side and must be there beside
    // the provider's labels.
    EXPECT_NE(std::find(names.begin(), names.end(), "OUTBOX"), names.end());
    EXPECT_EQ(store.accounts_blocking().value().size(), 1u);

    // A provider that cannot list labels still gets its first pass.
    auto other = std::make_shared<app_test::FakeMail>();
    other->labels = core::AppError::network("down");
    other->sync_results.push_back(result({}, {}, "1:1"));
    EXPECT_TRUE(block_on(app::first_sync(store, other, AccountId("b@example.org"), std::nullopt, clock)));
    // The log fixes the order as well: labels are asked for before the first pass, and their
    // failure does not stop it.
    EXPECT_EQ(other->calls, (std::vector<std::string>{"list_labels", "sync -"}));
}

}  // namespace
